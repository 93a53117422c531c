#pragma once
// The forms layer's start-up (step 10 of the start-up order), once the
// cursor, keyboard, window manager and dates are started (the saver reads
// keys, opens a window and tells the time):
//
//   forms::Settings settings;                      // a value the program owns
//   forms::MessageBoxes messages(screen, console, clock, sound);
//   forms::HelpWindows help(windows, keyboard);
//   forms::ScreenSaver saver(settings, screen, dates, console, clock, memory);
//   forms::ParamFileReader params(files, windows, keyboard, video);
//   params.RuntimeError = [&](int code) { /* the run-time error exit */ };
//   forms::InitForms(settings, saver, params, files);
//
// The dialogs then take the pieces they use: the field editor, the file
// picker and the character picker the settings, the screen parts, the
// message boxes and the help windows. InitForms links nothing into the exit
// chain: the saver holds nothing between its runs.

#include "forms/help.h"
#include "forms/messages.h"
#include "forms/param_file.h"
#include "forms/saver.h"
#include "forms/settings.h"
#include "platform/files.h"

namespace adrfix::forms {

// Sets the start values of every setting, installs the screen saver as the
// keyboard's idle hook, reads MXATTR.SET from the current directory, then
// FieldAttr := AttrAV and DataPath := the current directory.
void InitForms(Settings& settings, ScreenSaver& saver, ParamFileReader& params,
               platform::Files& files);

}  // namespace adrfix::forms
