/*
 * Storage for the shell's process-wide flags, each starting false.
 */
#include "shell/app_flags.h"

bool TAppFlags::SettingsChanged = false;
bool TAppFlags::CloseQuestion = false;
bool TAppFlags::FirstShown = false;
