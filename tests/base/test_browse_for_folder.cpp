// The folder chooser with a real (offscreen) dialog: a chosen folder comes back, a cancel gives nothing.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest>

#include "base/ui/browse_for_folder.h"

namespace {
// Acts on the folder dialog once it is shown (it runs its own modal loop).
void whenDialogShows(std::function<void(QFileDialog*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(dlg);
        }
    });
    poll->start(20);
}
}  // namespace

class TestBrowseForFolder : public QObject {
    Q_OBJECT
private slots:
    void chooseFolder() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("Videos");
        const QString target = dir.filePath("Videos");
        QString title;
        whenDialogShows([&](QFileDialog* dlg) {
            title = dlg->windowTitle();
            QVERIFY(dlg->fileMode() == QFileDialog::Directory);
            dlg->setDirectory(dir.path());
            // Typed, not picked from the view: the view fills from another thread, later on a busy machine.
            auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(edit);
            edit->setText("Videos");
            static_cast<QDialog*>(dlg)->accept();  // the dialog's own accept runs
        });
        QString folder = "old";
        QVERIFY(BrowseForFolder(nullptr, "Choose the save folder", "DeskTop", folder, dir.path()));
        QCOMPARE(title, QString("Choose the save folder"));
        QCOMPARE(folder, target);
    }
    void typedPath() {
        QTemporaryDir dir;
        whenDialogShows([&](QFileDialog* dlg) {
            auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(edit);
            edit->setText(dir.path());
            static_cast<QDialog*>(dlg)->accept();  // the dialog's own accept runs
        });
        QString folder;
        QVERIFY(BrowseForFolder(nullptr, "Folder", "desktop", folder));
        QCOMPARE(folder, dir.path());
    }
    void cancel() {
        whenDialogShows([](QFileDialog* dlg) { dlg->reject(); });
        QString folder = "old";
        QVERIFY(!BrowseForFolder(nullptr, "Folder", "desktop", folder));
        QCOMPARE(folder, QString());
    }
};

QTEST_MAIN(TestBrowseForFolder)
#include "test_browse_for_folder.moc"
