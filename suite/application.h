// The application base of the suite's programs: who the user is, where the
// application keeps its files, and its settings, which are the application
// object's own tagged ASCII form.
#pragma once

#include "suite/export.h"
#include "suite/strings.h"
#include "suite/tagged.h"
#include "suite/types.h"

// The directories come from the platform's usual places: on Windows the
// per-user configuration directory is %APPDATA% and the shared one
// %PROGRAMDATA%; elsewhere they are $XDG_CONFIG_HOME (or $HOME/.config) and
// the first entry of $XDG_CONFIG_DIRS (or /etc/xdg). The application's own
// directories are those with the application name appended, made safe as a
// single path component (SafeName).
//
// A derived class streams what it wants kept in its Write/Read operations
// (the tagged stream slots); SaveSettings writes that as tagged ASCII to
// SettingsPath() and RestoreSettings reads it back.
class DS_API utap_cUtilityApplication : public tgio_cTaggedStreamObject {
public:
    utap_cUtilityApplication() = default;
    utap_cUtilityApplication(utap_cUtilityApplication const&) = default;
    utap_cUtilityApplication& operator=(utap_cUtilityApplication const&) = default;
    ~utap_cUtilityApplication() override;

    // Saves the settings; the host calls it at its save points (on exit, on
    // a timer). A derived class that saves in some other way overrides it.
    virtual type_cBoolean AutoSave();
    // The login name of the user running the program; empty when unknown.
    virtual str_cString CurrentUser() const;
    // The user's home directory; empty when unknown.
    virtual str_cString HomeDirectory() const;
    // The application's directory for settings shared by all users.
    virtual str_cString AdminDirectory() const;
    // The application's directory for the current user's settings; empty
    // when the platform names no configuration directory.
    virtual str_cString CurrentUserDirectory() const;
    // True when the program runs with administrator (root) rights.
    virtual type_cBoolean IsUserAdministrator() const;
    // Reads the settings file into this object. A missing file keeps the
    // current (default) settings and succeeds. A file that is not a whole,
    // well-formed object of this object's type is refused (false) before
    // the object sees any of it; the file itself is never altered.
    virtual type_cBoolean RestoreSettings();
    // <CurrentUserDirectory>/settings; empty when there is no such directory.
    virtual str_cString SettingsPath() const;
    // Writes this object's tagged ASCII form to SettingsPath(), creating the
    // directory when needed. The file is replaced whole (written beside it,
    // then renamed over it), so a failed save leaves the old settings.
    virtual type_cBoolean SaveSettings() const;
    // The registry key of the application's settings ("Software\<name>").
    virtual str_cString RootRegistryKey() const;
    // The application's name, as the host program states it.
    virtual str_cString ApplicationName() const = 0;

    // `name` as one safe file-name component: path separators, drive
    // colons, control characters and the characters Windows forbids become
    // '_', and a name that is empty or only dots becomes underscores, so the
    // result can never leave the directory it is appended to.
    static str_cString SafeName(str_cString const& name);
};
