#pragma once

#include <QVector>
#include <QWidget>

#include "playback/file_list_model.h"

class QMenu;
class QTreeView;

// The "Files and Play list" page: shows the files and play list (TFileListModel) and acts on its rows
// through the context menu. What is to be played or converted leaves as a signal.
class TFilesPage : public QWidget {
    Q_OBJECT
public:
    // model belongs to the caller and outlives the page.
    explicit TFilesPage(TFileListModel* model, QWidget* parent = nullptr);

    TFileListModel* Model() const { return m_model; }

    // The list's own operations, for callers that hold the page (see TFileListModel).
    void LoadFileList(const QString& listFile, const QString& saveDir) {
        m_model->LoadFileList(listFile, saveDir);
    }
    bool SaveFileList(const QString& listFile) const { return m_model->SaveFileList(listFile); }

    // The list's rows, in the order shown.
    QList<TFileRow> Rows() const { return m_model->Rows(); }
    TFileRow RowAt(int index) const { return m_model->Row(index); }
    int RowCount() const { return m_model->RowCount(); }
    // Row marks: 0 normal, 1 a file still downloading, 2 the row being played.
    enum {
        imgNormal = TFileListModel::mkNormal,
        imgDownloading = TFileListModel::mkDownloading,
        imgPlaying = TFileListModel::mkPlaying
    };
    int RowImage(int index) const { return m_model->Mark(index); }

    // The selected rows in list order.
    QList<int> SelectedRows() const;
    void SelectRow(int index, bool selected = true);

    // The menu commands, acting on the selected rows.
    void PlaySelected();
    void DeleteSelected();
    void OpenWithSelected();
    void OpenFolderSelected();
    void ConvertSelected();
    // A click on a column title: sorts by it, ascending at the first click, then the other way each time.
    void SortByColumn(int column);

    QTreeView* lvfiles;
    QMenu* pmf;

public slots:
    void AddFileRow(const QString& fileName, const QString& typeText, const QString& sizeText,
                    const QString& folder) {
        m_model->AddFileRow(fileName, typeText, sizeText, folder);
    }
    void AddDownloadingRow(const QString& fileName, const QString& folder) {
        m_model->AddDownloadingRow(fileName, folder);
    }
    void DropDownloadingRow(const QString& fileName, const QString& folder) {
        m_model->DropDownloadingRow(fileName, folder);
    }

signals:
    // Play a file of the list (it exists).
    void PlayFileAsked(const QString& path);
    // Play the download under way whose file is to be at path.
    void PlayDownloadingAsked(const QString& path);
    // Convert a file with the output-options dialog.
    void ConvertFileAsked(const QString& path);
    // "&Open With.." found no chooser and the user should pick a program (tests watch this).
    void ProgramChooserShown();

private:
    int firstSelected() const;
    void openWithChooser(const QString& path);

    TFileListModel* m_model;
    QVector<bool> m_ascending;  // per column: its last sort was ascending
};
