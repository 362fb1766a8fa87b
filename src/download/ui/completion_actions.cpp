#include "download/ui/completion_actions.h"

#include <QFileInfo>

#include "base/file_utils.h"
#include "download/ui/completion_notice.h"
#include "shell/language.h"

TCompletionActions::TCompletionActions(TConfigInfo& cfg, TCompletionNotice* notice)
    : m_cfg(cfg), m_notice(notice) {}

QString TCompletionActions::SoundPath(const TConfigInfo& cfg) {
    if (!cfg.SoundFile.isEmpty() && QFileInfo(cfg.SoundFile).isFile()) return cfg.SoundFile;
    return cfg.AppDir + QStringLiteral("complete.wav");
}

void TCompletionActions::Run(const TFinishedDownload& download) {
    const QString caption = QFileInfo(download.FilePath).fileName();
    const QString folder =
        download.SaveDir.isEmpty() ? QFileInfo(download.FilePath).absolutePath() : download.SaveDir;
    const QString path = IncludeBackslash(folder) + caption;

    // The type is "FLV" whatever the file's extension: downloads are taken as the site's video files.
    if (AddFileRow) AddFileRow(caption, QStringLiteral("FLV"), download.SizeText, folder);

    if (m_cfg.AutoPlay && PlayFile && !(PlayerBusy && PlayerBusy())) PlayFile(path);

    if (m_cfg.AutoConvert && ConvertWithSettings) ConvertWithSettings(path);

    if (m_cfg.PlaySound) {
        // The replacement is kept in the record, so the next save stores a sound that exists.
        m_cfg.SoundFile = SoundPath(m_cfg);
        m_sound.Play(m_cfg.SoundFile);
    }

    // The "pop-up prompt" setting decides whether the notice shows.
    if (m_notice && m_cfg.HintPanel) {
        const QString text = caption + QLatin1Char('\r') +
                             LangText(QStringLiteral("Message"), QStringLiteral("DownDone"),
                                      QStringLiteral("Download completed."));
        m_notice->ShowNotice(m_cfg.AutoConvert ? TCompletionNotice::nkPlay : TCompletionNotice::nkConvert,
                             path, text);
    }

    if (Refill) Refill();
}
