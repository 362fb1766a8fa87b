#pragma once

#include <QWidget>
#include <functional>

#include "playback/file_list_store.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TListSorter;

// The "Files and Play list" page: downloaded and converted files, kept across runs in FileList.cfg.
class TFilesPage : public QWidget {
    Q_OBJECT
public:
    explicit TFilesPage(QWidget* parent = nullptr);

    // Appends a row (state image 0). A row of the same file marked as downloading becomes this row.
    void AddFileRow(const QString& fileName, const QString& typeText, const QString& sizeText,
                    const QString& folder);
    // A download under way: its file is listed at once, marked as downloading (not saved in the list
    // file), until AddFileRow lists the finished file or DropDownloadingRow takes the row away.
    void AddDownloadingRow(const QString& fileName, const QString& folder);
    void DropDownloadingRow(const QString& fileName, const QString& folder);
    // Replaces the rows with those of listFile whose files exist (rows without a folder use saveDir).
    void LoadFileList(const QString& listFile, const QString& saveDir);
    bool SaveFileList(const QString& listFile) const;

    QList<TFileRow> Rows() const;
    TFileRow RowAt(int index) const;
    int RowCount() const;

    // The menu commands, acting on the selected rows.
    void PlaySelected();
    void DeleteSelected();
    void OpenWithSelected();
    void OpenFolderSelected();
    void ConvertSelected();

    // Row marks: 0 normal, 1 a file still downloading, 2 the row being played.
    enum { imgNormal = 0, imgDownloading = 1, imgPlaying = 2 };
    void SetRowImage(int index, int image);
    int RowImage(int index) const;

    // Filled by the player: start playing a path, and the file the player has open (never deleted).
    std::function<void(const QString& path)> OnPlayFile;
    std::function<QString()> PlayerFileName;
    // Filled by the download page: plays the download under way whose file is to be at path.
    std::function<void(const QString& path)> OnPlayDownloading;
    // Filled by the conversion page: convert a file with the output-options dialog.
    std::function<void(const QString& path)> OnConvertFile;

    QTreeWidget* lvfiles;
    QMenu* pmf;
    // The row being played, or null.
    QTreeWidgetItem* CurrentPlayItem = nullptr;

signals:
    // "&Open With.." found no chooser and the user should pick a program (tests watch this).
    void ProgramChooserShown();

private:
    static TFileRow rowOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* firstSelected() const;
    QTreeWidgetItem* downloadingItem(const QString& fileName, const QString& folder) const;
    void openWithChooser(const QString& path);
    TListSorter* m_sorter;
};
