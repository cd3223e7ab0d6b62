/*
 * Tests two library pieces through their observable effects. list_cPtrList owns heap elements.
 * Item counts live instances in a static, so each test can check that removal, deletion, copying
 * and list destruction create and delete exactly the right objects. The Application fixture points
 * the platform configuration environment variables at a fresh scratch directory for each test and
 * restores them in TearDown. TestApp, a utap_cUtilityApplication with two settings atoms, can then
 * check directory lookup, name sanitising and the settings file round trip without touching real
 * user files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "testplatform.h"

namespace {

namespace fs = std::filesystem;

// ---- owning pointer list --------------------------------------------------

struct Item {
    explicit Item(int v) : value(v) { ++live; }
    Item(Item const& o) : value(o.value) { ++live; }
    virtual ~Item() { --live; }
    int value;
    // Shared by all tests; each test ends with its lists destroyed, bringing it back to zero,
    // which the counts checked inside the tests rely on.
    static inline int live = 0;
};

struct Derived : Item {
    explicit Derived(int v, int* destroyed) : Item(v), m_destroyed(destroyed) {}
    // Counts into the caller's int, showing the list deleted the element through an Item pointer
    // and still reached this destructor.
    ~Derived() override { ++*m_destroyed; }
    int* m_destroyed;
};

// Collects element values in iteration order, so a whole list compares against one vector.
std::vector<int> Values(list_cPtrList<Item> const& list) {
    std::vector<int> v;
    for (Item const* item : list) v.push_back(item->value);
    return v;
}

TEST(PtrList, InsertsIteratesAndCounts) {
    {
        list_cPtrList<Item> list;
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(list.First(), nullptr);
        list.AddAtTail(new Item(2));
        list.AddAtTail(new Item(3));
        list.AddAtHead(new Item(1));
        list.AddAtTail(nullptr);  // ignored
        EXPECT_EQ(list.Count(), 3);
        EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(list.First()->value, 1);
        EXPECT_EQ(list.Last()->value, 3);
        // end() can be decremented to reach the last element.
        auto it = list.end();
        --it;
        EXPECT_EQ(it->value, 3);
        EXPECT_EQ(Item::live, 3);
    }
    EXPECT_EQ(Item::live, 0);  // the destructor deletes every element
}

TEST(PtrList, DeletesThroughTheVirtualDestructor) {
    int destroyed = 0;
    {
        list_cPtrList<Item> list;
        list.AddAtTail(new Derived(1, &destroyed));
        list.AddAtHead(new Derived(2, &destroyed));
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(Item::live, 0);
}

TEST(PtrList, RemovalReleaseAndDeleteAll) {
    list_cPtrList<Item> list;
    for (int v = 1; v <= 5; ++v) list.AddAtTail(new Item(v));
    auto it = list.begin();
    ++it;
    // Deleting at an iterator destroys the element and returns an iterator to the next one, here
    // the 3.
    it = list.Delete(it);  // deletes 2
    EXPECT_EQ(it->value, 3);
    // Release unlinks the element without deleting it, so the caller now owns it; that is why live
    // is still 4 (items 1, 3, 4 and 5).
    Item* three = list.Release(it);
    EXPECT_EQ(three->value, 3);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(Item::live, 4);
    delete three;
    Item* five = list.Last();
    // Delete by pointer reports whether the pointer was found; the second call finds nothing.
    EXPECT_TRUE(list.Delete(five));
    EXPECT_FALSE(list.Delete(five));
    EXPECT_EQ(Values(list), (std::vector<int>{1, 4}));

    // Copies out the raw pointers before RemoveAll, which empties the list without deleting;
    // without this copy the two items would leak.
    std::vector<Item*> taken(list.begin(), list.end());
    list.RemoveAll();  // the caller owns them now
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(Item::live, 2);
    for (Item* item : taken) delete item;

    list.AddAtTail(new Item(9));
    list.DeleteAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.begin(), list.end());
    EXPECT_EQ(Item::live, 0);
}

TEST(PtrList, CopiesAreDeep) {
    list_cPtrList<Item> a;
    a.AddAtTail(new Item(1));
    a.AddAtTail(new Item(2));
    list_cPtrList<Item> b(a);
    EXPECT_EQ(Values(b), (std::vector<int>{1, 2}));
    EXPECT_NE(b.First(), a.First());
    list_cPtrList<Item> c;
    c.AddAtTail(new Item(7));
    // Assignment deletes c's own element 7 and deep-copies a's elements.
    c = a;
    EXPECT_EQ(Values(c), (std::vector<int>{1, 2}));
    c = c;  // self-assignment keeps everything
    EXPECT_EQ(Values(c), (std::vector<int>{1, 2}));
    // Six live: a's two, b's two copies and c's two copies.
    EXPECT_EQ(Item::live, 6);
}

// An element whose destructor looks at its list while the list deletes it.
struct Watcher : Item {
    Watcher(list_cPtrList<Item>& list, std::vector<int>& seen) : Item(0), m_list(list), m_seen(seen) {}
    // Records the list's count at the moment this element is destroyed.
    ~Watcher() override { m_seen.push_back(m_list.Count()); }
    list_cPtrList<Item>& m_list;
    std::vector<int>& m_seen;
};

TEST(PtrList, ElementsSeeAnEmptyListWhileDeleted) {
    std::vector<int> seen;
    {
        list_cPtrList<Item> list;
        list.AddAtTail(new Watcher(list, seen));
        list.AddAtTail(new Watcher(list, seen));
        list.DeleteAll();
    }
    // Both zeros show that DeleteAll had emptied the list before the first element's destructor
    // ran.
    EXPECT_EQ(seen, (std::vector<int>{0, 0}));
}

// ---- application base -----------------------------------------------------

class TestApp : public utap_cUtilityApplication {
public:
    explicit TestApp(std::string name = "TestApp") : m_name(std::move(name)) {}
    str_cString ApplicationName() const override { return str_cString(m_name); }
    tgio_cObjectType const& ObjectType() const override {
        // In the settings file this number appears in decimal, as 29185.
        static constexpr tgio_cObjectType type("TestApp", 0x7201);
        return type;
    }
    int level = 1;
    str_cString recent = "none";

protected:
    // Returns false for any name it does not know.
    type_cBoolean ReadAtom(tgio_cASCII_istream& is) override {
        if (is.Name() == "level") return is.Read(level);
        if (is.Name() == "recent") return is.Read(recent);
        return false;
    }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override {
        // Writing stops at the first failing atom.
        return os.Write(level, "level") && os.Write(recent, "recent");
    }

private:
    std::string m_name;
};

// Points the configuration directories at a scratch directory (named with
// characters outside ASCII, which must survive on every platform) and puts
// the environment back afterwards.
#if defined(_WIN32)
constexpr char const* kUserConfig = "APPDATA";
// Every variable the tests change, saved in SetUp and restored in TearDown.
char const* const kSavedVariables[] = {"APPDATA", "PROGRAMDATA", "USERPROFILE"};
#else
// The variable that gives the per-user configuration root.
constexpr char const* kUserConfig = "XDG_CONFIG_HOME";
char const* const kSavedVariables[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME"};
#endif

class Application : public ::testing::Test {
protected:
    void SetUp() override {
        // Stores the current value, or nullopt when unset, so TearDown can recreate the prior
        // state exactly.
        for (char const* name : kSavedVariables) saved.push_back({name, testplat::GetEnv(name)});
        // A random suffix keeps runs apart, and remove_all clears any leftover of the same name
        // before the directory is made.
        root = fs::temp_directory_path() /
               path_FromUtf8("ds_suite_app_\xC3\x9C" "ber \xE8\xA8\xAD\xE5\xAE\x9A_" + std::to_string(std::random_device()()));
        fs::remove_all(root);
        fs::create_directories(root);
        // Only the user configuration variable is redirected here; the directory test sets the
        // others itself.
        testplat::SetEnv(kUserConfig, path_ToUtf8(root / "config"));
    }
    void TearDown() override {
        // Restores the saved values, passing nullopt for those that were unset.
        for (auto const& [name, value] : saved) testplat::SetEnv(name, value);
        fs::remove_all(root);
    }
    // Reads the whole file as raw bytes, with no newline translation.
    static std::string Content(fs::path const& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Utf8(fs::path const& p) { return path_ToUtf8(p); }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    fs::path root;
};

TEST_F(Application, DirectoriesComeFromTheEnvironment) {
    TestApp app;
    // The user directory is the configuration root plus the application name, and the settings
    // file is named settings inside it.
    EXPECT_EQ(app.CurrentUserDirectory(), str_cString(Utf8(root / "config" / "TestApp")));
    EXPECT_EQ(app.SettingsPath(), str_cString(Utf8(root / "config" / "TestApp" / "settings")));
    EXPECT_EQ(app.RootRegistryKey(), "Software\\TestApp");
#if defined(_WIN32)
    // %APPDATA% for the user, %PROGRAMDATA% shared, %USERPROFILE% the home.
    testplat::SetEnv("USERPROFILE", Utf8(root));
    EXPECT_EQ(app.HomeDirectory(), str_cString(Utf8(root)));
    testplat::SetEnv("PROGRAMDATA", Utf8(root / "shared"));
    EXPECT_EQ(app.AdminDirectory(), str_cString(Utf8(root / "shared" / "TestApp")));
    testplat::SetEnv("APPDATA", "relative\\dir");  // not absolute: ignored
    EXPECT_EQ(app.CurrentUserDirectory(), "");
    // With no user directory the settings cannot be saved.
    EXPECT_FALSE(app.SaveSettings());
    EXPECT_FALSE(app.IsUserAdministrator());
#else
    testplat::SetEnv("XDG_CONFIG_HOME", "relative/dir");  // not absolute: ignored
    testplat::SetEnv("HOME", Utf8(root));
    EXPECT_EQ(app.HomeDirectory(), str_cString(Utf8(root)));
    // With the relative XDG_CONFIG_HOME ignored, the user directory falls back to HOME plus
    // .config.
    EXPECT_EQ(app.CurrentUserDirectory(), str_cString(Utf8(root / ".config" / "TestApp")));

    testplat::SetEnv("XDG_CONFIG_DIRS", "rel:/opt/site:/etc/other");
    // The first absolute entry of XDG_CONFIG_DIRS is used: rel is skipped, /opt/site taken, and
    // /etc/other never reached.
    EXPECT_EQ(app.AdminDirectory(), "/opt/site/TestApp");
    testplat::SetEnv("XDG_CONFIG_DIRS", std::nullopt);
    // With XDG_CONFIG_DIRS unset, /etc/xdg is used.
    EXPECT_EQ(app.AdminDirectory(), "/etc/xdg/TestApp");
#endif
    EXPECT_FALSE(app.CurrentUser().IsEmpty());
}

TEST_F(Application, NamesCannotLeaveTheConfigDirectory) {
    struct Case {
        char const* name;
        char const* safe;
    };
    // Path separators, colon, control characters, asterisk and question mark each become an
    // underscore. A name that is exactly . or .. has each dot replaced, and an empty name becomes
    // one underscore. Dots inside a longer name, as in ../../etc or v1.2, stay.
    Case const cases[] = {{"My App", "My App"}, {"..", "__"},          {".", "_"},
                          {"", "_"},            {"a/b\\c:d", "a_b_c_d"}, {"../../etc", ".._.._etc"},
                          {"x\ny*?", "x_y__"},  {"v1.2", "v1.2"}};
    for (Case const& c : cases) EXPECT_EQ(utap_cUtilityApplication::SafeName(c.name), c.safe) << c.name;
    TestApp evil("../../outside");
    // A name made of .. and slashes still yields a directory whose parent is the configuration
    // root.
    fs::path const dir = path_FromUtf8(evil.CurrentUserDirectory().StdString());
    EXPECT_EQ(dir.parent_path(), root / "config");
    ASSERT_TRUE(evil.SaveSettings());
    EXPECT_TRUE(fs::exists(root / "config" / ".._.._outside" / "settings"));
}

TEST_F(Application, SettingsRoundTrip) {
    TestApp fresh;
    // A missing settings file counts as success and leaves the defaults.
    EXPECT_TRUE(fresh.RestoreSettings());  // no file yet: the defaults stand
    EXPECT_EQ(fresh.level, 1);

    TestApp app;
    app.level = 42;
    // Quotes and spaces exercise string escaping in the settings text.
    app.recent = "/data/run \"7\".ds";
    ASSERT_TRUE(app.SaveSettings());
    std::string const text = Content(path_FromUtf8(app.SettingsPath().StdString()));
    // The file starts with the object header, giving the type name and its number 0x7201 in
    // decimal.
    EXPECT_EQ(text.rfind("object TestApp 29185 {", 0), 0u) << text;

    TestApp back;
    ASSERT_TRUE(back.RestoreSettings());
    EXPECT_EQ(back.level, 42);
    EXPECT_EQ(back.recent, app.recent);

    app.level = 43;
    ASSERT_TRUE(app.AutoSave());
    ASSERT_TRUE(back.RestoreSettings());
    EXPECT_EQ(back.level, 43);
    // After AutoSave no file remains at the settings path with .new appended.
    EXPECT_FALSE(fs::exists(path_FromUtf8(app.SettingsPath().StdString() + ".new")));
}

TEST_F(Application, DamagedOrForeignSettingsAreRefusedAndKept) {
    TestApp app;
    fs::path const path = path_FromUtf8(app.SettingsPath().StdString());
    fs::create_directories(path.parent_path());
    std::string const damaged[] = {
        "object TestApp 29185 {\n  level int 7\n  recent string \"unterminated\n}\n",
        "object TestApp 29185 {\n  level int 7\n",  // cut short
        "object Other 29185 {\n  level int 7\n}\n",  // another object type
        "object TestApp 29185 {\n  level string \"7\"\n}\n",  // wrong kind
        "garbage",
    };
    // Each damaged text is written in full to the settings path, and the ofstream is closed before
    // RestoreSettings opens the file.
    for (std::string const& text : damaged) {
        { std::ofstream(path, std::ios::binary) << text; }
        TestApp target;
        EXPECT_FALSE(target.RestoreSettings()) << text;
        EXPECT_EQ(target.level, 1) << text;  // nothing taken from a file checked bad
        EXPECT_EQ(Content(path), text);       // and the file is left for the user
    }
}

}  // namespace
