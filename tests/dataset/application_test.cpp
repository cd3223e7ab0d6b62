/*
 * Tests the static registration behind dsap_cDataStorageApplication. Constructing an application
 * object registers it, a newer object replaces an older one, and destroying the registered object
 * clears the registration. Copies neither register nor unregister. Application() throws
 * expt_cProgramException when nothing is registered, so each test must leave no object alive for
 * the next.
 */
#include <gtest/gtest.h>

#include <memory>

#include "DataStorage/DataStorage.h"

namespace {

// A host's application class.
class HostApplication : public dsap_cDataStorageApplication {
public:
    explicit HostApplication(char const* name) : m_name(name) {}
    // The tests compare this name to tell which object Application() returned.
    str_cString ApplicationName() const override { return m_name; }

private:
    str_cString m_name;
};

// A class further down that names the virtual base itself.
class DerivedHost : public HostApplication {
public:
    // The most derived class constructs a virtual base directly, so utap_cUtilityApplication is
    // named here.
    DerivedHost() : utap_cUtilityApplication(), HostApplication("derived") {}
};

}  // namespace

TEST(Application, NoneRegisteredThrows) {
    // This relies on no application object being alive when the test starts.
    ASSERT_FALSE(dsap_cDataStorageApplication::HasApplication());
    try {
        (void)dsap_cDataStorageApplication::Application();
        FAIL() << "no exception";
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/application");
        EXPECT_EQ(e.Line(), dsap_cDataStorageApplication::NoApplicationErrorLine);
    }
}

TEST(Application, RegistersWhileItLives) {
    {
        HostApplication app("host");
        ASSERT_TRUE(dsap_cDataStorageApplication::HasApplication());
        EXPECT_EQ(&dsap_cDataStorageApplication::Application(), &app);
        EXPECT_EQ(dsap_cDataStorageApplication::Application().ApplicationName(), "host");
        // Reached through the utility base as well.
        utap_cUtilityApplication& base = dsap_cDataStorageApplication::Application();
        EXPECT_EQ(base.ApplicationName(), "host");
    }
    EXPECT_FALSE(dsap_cDataStorageApplication::HasApplication());
    EXPECT_THROW(dsap_cDataStorageApplication::Application(), expt_cProgramException);
}

TEST(Application, ALaterObjectReplacesTheRegistration) {
    auto first = std::make_unique<HostApplication>("first");
    {
        DerivedHost second;
        EXPECT_EQ(&dsap_cDataStorageApplication::Application(), &second);
        EXPECT_EQ(dsap_cDataStorageApplication::Application().ApplicationName(), "derived");
    }
    // The registered object is gone; the first one was replaced earlier.
    EXPECT_FALSE(dsap_cDataStorageApplication::HasApplication());
    first.reset();
    // Destroying an already replaced object changes nothing.
    EXPECT_FALSE(dsap_cDataStorageApplication::HasApplication());

    // Destroying a replaced object leaves the newer registration alone.
    auto older = std::make_unique<HostApplication>("older");
    HostApplication newer("newer");
    older.reset();
    ASSERT_TRUE(dsap_cDataStorageApplication::HasApplication());
    EXPECT_EQ(&dsap_cDataStorageApplication::Application(), &newer);
}

TEST(Application, ACopyDoesNotRegister) {
    HostApplication app("original");
    {
        HostApplication copy(app);
        EXPECT_EQ(&dsap_cDataStorageApplication::Application(), &app);
        // Copy assignment also leaves the registration pointing at app.
        copy = app;
        EXPECT_EQ(copy.ApplicationName(), "original");
    }
    // Nor does its end unregister the original.
    ASSERT_TRUE(dsap_cDataStorageApplication::HasApplication());
    EXPECT_EQ(&dsap_cDataStorageApplication::Application(), &app);
}
