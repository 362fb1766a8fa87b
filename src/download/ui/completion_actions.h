#pragma once

#include <QString>
#include <functional>

#include "download/ui/completion_sound.h"
#include "shell/config_info.h"

class TCompletionNotice;

// A download whose file is complete, as its Download row shows it.
struct TFinishedDownload {
    QString FilePath;  // the final file, full path
    QString Title;
    QString SizeText;  // the row's "Size" column, e.g. "1.50 MB"
    QString SaveDir;   // the row's "Save Path" column
};

// What happens once a download's file is complete, in this order: the file joins the Files and Play
// list, it is played and converted at once when the settings say so, the completion sound plays, the
// notice pops up (unless the user turned it off), and the Download page takes on waiting tasks. The other
// pages are reached through the functions the application fills; a step whose function is empty is left
// out.
class TCompletionActions {
public:
    // cfg is the main window's record: a missing sound file is replaced there by the bundled one, so the
    // next save keeps the replacement. notice may be null (that step is left out).
    TCompletionActions(TConfigInfo& cfg, TCompletionNotice* notice);

    void Run(const TFinishedDownload& download);

    // Lists a file on the Files and Play list: its name, type text, size text and folder.
    std::function<void(const QString& fileName, const QString& type, const QString& size,
                       const QString& folder)>
        AddFileRow;
    // Starts playing a file.
    std::function<void(const QString& path)> PlayFile;
    // Whether the player has a file open: a completed download never replaces it.
    std::function<bool()> PlayerBusy;
    // The automatic conversion with the Settings page's profile (filled by the Convert page).
    std::function<void(const QString& path)> ConvertWithSettings;
    // Starts waiting downloads (filled by the Download page).
    std::function<void()> Refill;

    TCompletionSound& Sound() { return m_sound; }

    // The sound to play for a SoundFile setting: the setting when that file exists, else AppDir +
    // "complete.wav".
    static QString SoundPath(const TConfigInfo& cfg);

private:
    TConfigInfo& m_cfg;
    TCompletionNotice* m_notice;
    TCompletionSound m_sound;
};
