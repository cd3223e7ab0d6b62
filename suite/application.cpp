/*
 * Implements the application base's user and directory queries and its settings file. Environment
 * values are read as UTF-8 and kept as base directories only when absolute. The user and shared
 * configuration roots come from them, and the application's directories append
 * SafeName(ApplicationName()). Join returns empty for an empty directory, so a missing root yields
 * an empty SettingsPath, which both save and restore check first. SaveSettings writes to a ".new"
 * file beside the target and renames it over the target; RestoreSettings parses the whole file
 * into a type-only probe before reading it into the object.
 */
#include "suite/application.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "suite/paths.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pwd.h>
#  include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// An environment value as UTF-8 (on Windows read in wide characters: a user
// name or profile folder outside the ANSI code page stays intact).
std::string Env(char const* name) {
#if defined(_WIN32)
    std::wstring const wide(name, name + std::strlen(name));
    DWORD const size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD const got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    // The first call returned the length plus terminator; the second returns the length without
    // it. A value at least `size` long means the variable grew between the calls, and it is then
    // treated as unset.
    if (got == 0 || got >= size) return {};
    value.resize(got);
    return path_ToUtf8(std::filesystem::path(value));
#else
    char const* v = std::getenv(name);
    return v ? std::string(v) : std::string();
#endif
}

// An environment value usable as a base directory: set and absolute.
std::string EnvDirectory(char const* name) {
    std::string v = Env(name);
    // A relative value is ignored, so a relative XDG_CONFIG_HOME falls back to $HOME/.config.
    if (v.empty() || !path_FromUtf8(v).is_absolute()) return {};
    return v;
}

std::string Join(std::string const& dir, std::string const& leaf) {
    if (dir.empty()) return {};
    return path_ToUtf8(path_FromUtf8(dir) / path_FromUtf8(leaf));
}

std::string UserConfigDirectory(std::string const& home) {
#if defined(_WIN32)
    (void)home;
    return EnvDirectory("APPDATA");
#else
    std::string dir = EnvDirectory("XDG_CONFIG_HOME");
    if (dir.empty() && !home.empty()) dir = Join(home, ".config");
    return dir;
#endif
}

std::string SharedConfigDirectory() {
#if defined(_WIN32)
    return EnvDirectory("PROGRAMDATA");
#else
    // The first absolute entry of the search list; the XDG default otherwise.
    std::string const list = Env("XDG_CONFIG_DIRS");
    std::size_t start = 0;
    // `<=` lets an empty or trailing entry be examined. For "a::/opt/x", "a" is relative and "" is
    // empty, so "/opt/x" is returned; an empty list gives one empty entry, then "/etc/xdg".
    while (start <= list.size()) {
        std::size_t const end = list.find(':', start);
        std::string const entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty() && path_FromUtf8(entry).is_absolute()) return entry;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "/etc/xdg";
#endif
}

// Accepts any well-formed object of the given type and reads none of it:
// checks a settings file whole before the application object sees it.
class cTypeCheck : public tgio_cTaggedStreamObject {
public:
    // Only a reference to the type is kept, so the type object must outlive the probe;
    // RestoreSettings passes its own ObjectType().
    explicit cTypeCheck(tgio_cObjectType const& type) : m_type(type) {}
    tgio_cObjectType const& ObjectType() const override { return m_type; }

private:
    tgio_cObjectType const& m_type;
};

}  // namespace

utap_cUtilityApplication::~utap_cUtilityApplication() = default;

type_cBoolean utap_cUtilityApplication::AutoSave() { return SaveSettings(); }

str_cString utap_cUtilityApplication::CurrentUser() const {
#if defined(_WIN32)
    return str_cString(Env("USERNAME"));
#else
    // The password entry of the effective user wins; USER and then LOGNAME are used only when it
    // gives no name.
    if (passwd const* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return str_cString(pw->pw_name);
    std::string user = Env("USER");
    if (user.empty()) user = Env("LOGNAME");
    return str_cString(std::move(user));
#endif
}

str_cString utap_cUtilityApplication::HomeDirectory() const {
#if defined(_WIN32)
    return str_cString(EnvDirectory("USERPROFILE"));
#else
    std::string home = EnvDirectory("HOME");
    if (home.empty()) {
        if (passwd const* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return str_cString(std::move(home));
#endif
}

str_cString utap_cUtilityApplication::AdminDirectory() const {
    return str_cString(Join(SharedConfigDirectory(), SafeName(ApplicationName()).StdString()));
}

str_cString utap_cUtilityApplication::CurrentUserDirectory() const {
    return str_cString(Join(UserConfigDirectory(HomeDirectory().StdString()), SafeName(ApplicationName()).StdString()));
}

type_cBoolean utap_cUtilityApplication::IsUserAdministrator() const {
#if defined(_WIN32)
    return false;
#else
    return ::geteuid() == 0;
#endif
}

str_cString utap_cUtilityApplication::SettingsPath() const {
    return str_cString(Join(CurrentUserDirectory().StdString(), "settings"));
}

str_cString utap_cUtilityApplication::RootRegistryKey() const {
    return str_cString("Software\\") + SafeName(ApplicationName());
}

type_cBoolean utap_cUtilityApplication::SaveSettings() const {
    std::string const text = SettingsPath().StdString();
    if (text.empty()) return false;
    fs::path const path = path_FromUtf8(text);
    std::error_code ec;
    // An existing directory is not an error; a failure here returns before any file is opened.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    fs::path const temp = path_FromUtf8(text + ".new");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        tgio_cASCII_ostream os(out);
        bool const ok = os.Write(*this);
        out.flush();
        // A failed write removes the partial ".new" file, so the settings file itself is never
        // touched.
        if (!ok || !out) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
    }
    // Only a successful rename replaces the old file; on failure the temporary file is removed and
    // the old settings stay.
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

type_cBoolean utap_cUtilityApplication::RestoreSettings() {
    std::string const name = SettingsPath().StdString();
    if (name.empty()) return true;  // nowhere to keep settings: the defaults stand
    fs::path const path = path_FromUtf8(name);
    std::error_code ec;
    // A missing file succeeds with the defaults, but an error while checking existence returns
    // false.
    if (!fs::exists(path, ec)) return !ec;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    std::string const content = text.str();
    {
        std::istringstream check(content);
        tgio_cASCII_istream is(check);
        cTypeCheck probe(ObjectType());
        // The probe reads nothing, so a truncated or mistyped file is refused before this object
        // changes; the content is therefore parsed twice.
        if (!is.Read(probe)) return false;
    }
    std::istringstream source(content);
    tgio_cASCII_istream is(source);
    return is.Read(*this);
}

str_cString utap_cUtilityApplication::SafeName(str_cString const& name) {
    std::string out;
    out.reserve(static_cast<std::size_t>(name.Length()));
    bool onlyDots = true;
    for (char ch : name.StdString()) {
        auto const c = static_cast<unsigned char>(ch);
        // Bytes of 0x80 and above pass unchanged, so multibyte UTF-8 names keep their characters.
        bool const bad = c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == ':' || ch == '*' || ch == '?' ||
                         ch == '"' || ch == '<' || ch == '>' || ch == '|';
        out.push_back(bad ? '_' : ch);
        onlyDots = onlyDots && ch == '.';
    }
    // `onlyDots` starts true, so "" becomes "_" and "..." becomes "___", while ".a" stays as it
    // is.
    if (onlyDots) out.assign(out.empty() ? 1 : out.size(), '_');
    return str_cString(std::move(out));
}
