#pragma once

#include <QList>
#include <QString>

#include <memory>

#include "search/site_profile.h"

// The profiles the program knows and the one in use.
//
// Shipped profiles lie in the data folder's Sites/ (and are built into the program, so that it reads its
// own layout even without its data files); a profile in the program folder's Sites/ adds to them, or
// replaces the shipped one of the same file name. config.ini's [Site] Profile names the one to use by its
// file name without ".ini"; without it the shipped Classic profile is used.
struct TSiteProfileEntry {
    QString Id;               // file name without ".ini"
    QString File;             // the file that counts (the program folder's over the shipped one)
    bool Shipped = false;     // a profile of that name ships with the program
    bool Overridden = false;  // ... and a file in the program folder replaces it
    bool Valid = false;
    QString Error;                                // why it cannot be used
    std::shared_ptr<const TSiteProfile> Profile;  // set when valid
};

namespace SiteProfiles {

// The profile used when config.ini names none.
QString DefaultId();

// Every profile known in appDir (a folder with a trailing "/"), by name, each read and checked.
QList<TSiteProfileEntry> List(const QString& appDir);

// Reads the profile id as List finds it; null with the reason in error when there is none of that name
// or it cannot be used.
std::shared_ptr<const TSiteProfile> Find(const QString& id, const QString& appDir, QString* error);

// Makes the profile id (empty: the default) the one in use. When it cannot be used the previous one stays
// in use and the answer is false, with the reason in error.
bool Use(const QString& id, const QString& appDir, QString* error);

// The profile in use (the built-in one until Use succeeds); any thread. The object stays valid for as long
// as the pointer is held, whatever Use does meanwhile.
std::shared_ptr<const TSiteProfile> Current();

// The shipped default profile as the program carries it, whatever the files say.
std::shared_ptr<const TSiteProfile> BuiltIn();

}  // namespace SiteProfiles
