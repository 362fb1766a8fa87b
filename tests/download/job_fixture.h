/*
 * Wraps one TJob built with a new user's settings and counts what it reports, so a test can run it
 * without a window. The constructor connects the job's status, done, size, progress and remove-row
 * signals to lambdas that fill `states` and the counters. `waitDone` then runs the event loop
 * until the first done signal arrives or the time runs out. The lambdas capture `this`, so a TTask
 * must stay at one address while its job can still emit.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

#include "download/download_job.h"

// One task with the settings a new user has, and what it reports.
struct TTask {
    std::unique_ptr<TJob> job;
    QList<int> states;
    int dones = 0, sizes = 0, progress = 0, removed = 0;

    TTask(const QString& page, const QString& dir, const QString& title, const QString& downUrl = {},
          const QString& fileName = {}) {
        TDownItemInfo info;
        info.Title = title;
        // SaveDir is kept with exactly one trailing slash, so `info.SaveDir + fileName` below
        // forms a path.
        info.SaveDir = dir.endsWith('/') ? dir : dir + '/';
        info.DownURL = downUrl;
        info.FileName = fileName;
        job = std::make_unique<TJob>(page, info, TJob::DownPattern);
        if (!fileName.isEmpty()) job->FullPath = info.SaveDir + fileName;
        job->SetStatusTexts({"User Abourt", "Downloading overtime.", "c", "Start Download task.", "e", "f",
                             "Fail to start the download task.", "User pause.", "i"});
        QObject::connect(job.get(), &TJob::OnStatus, [this](TJob* j, TTaskState s, const TDownItemInfo&) {
            states << int(s);
            if (s == TTaskState::Completed) j->Delete();  // as the list does with a completed task
        });
        QObject::connect(job.get(), &TJob::OnDone, [this](TJob*, const TDownItemInfo&) { ++dones; });
        QObject::connect(job.get(), &TJob::OnSize, [this](TJob*, const TDownItemInfo&) { ++sizes; });
        QObject::connect(job.get(), &TJob::OnProgress, [this](TJob*, const TDownItemInfo&) { ++progress; });
        QObject::connect(job.get(), &TJob::OnRemoveRow, [this](TJob*) { ++removed; });
    }
    bool waitDone(int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (dones == 0 && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return dones > 0;
    }
    QString log() const { return job->Info.Log->join('\n'); }
};
