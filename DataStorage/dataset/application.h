// The application object of programs built on this library: the utility
// layer's application base plus a process-wide registration, so that any
// code can reach the one application object.
//
// The library never creates an application object. A host derives its own
// application class from this one, supplies ApplicationName() (the name
// under which its settings live) and creates one object at start-up; that
// object registers itself, and destroying it clears the registration.
#pragma once

#include "suite/application.h"
#include "suite/export.h"
#include "suite/memory.h"
#include "suite/types.h"

class DS_API dsap_cDataStorageApplication : public virtual utap_cUtilityApplication {
public:
    // Registers this object; a later construction replaces the registration.
    dsap_cDataStorageApplication();
    // A copy does not register itself.
    dsap_cDataStorageApplication(dsap_cDataStorageApplication const&) = default;
    dsap_cDataStorageApplication& operator=(dsap_cDataStorageApplication const&) = default;
    // Clears the registration when it refers to this object (the destruction
    // of a copy, or of an object whose registration a later one replaced,
    // leaves the registered object reachable).
    ~dsap_cDataStorageApplication() override;

    // The registered application object. With none registered, throws
    // expt_cUserException (an expt_cProgramException) from
    // "DataStorage/application", line 1.
    static dsap_cDataStorageApplication& Application();
    // Whether an application object is registered.
    static type_cBoolean HasApplication() noexcept { return !m_hApplication.IsNull(); }

    static constexpr char const* ErrorFile = "DataStorage/application";
    static constexpr int NoApplicationErrorLine = 1;

private:
    static hndl_cHandle<dsap_cDataStorageApplication> m_hApplication;  // null when none is registered
};
