#include "DataStorage/dataset/application.h"

#include "suite/exceptions.h"

// Constant-initialised: null before any code of the host runs.
constinit hndl_cHandle<dsap_cDataStorageApplication> dsap_cDataStorageApplication::m_hApplication{};

dsap_cDataStorageApplication::dsap_cDataStorageApplication() { m_hApplication = this; }

dsap_cDataStorageApplication::~dsap_cDataStorageApplication() {
    if (m_hApplication.Get() == this) m_hApplication = nullptr;
}

dsap_cDataStorageApplication& dsap_cDataStorageApplication::Application() {
    if (m_hApplication.IsNull()) {
        throw expt_cUserException(ErrorFile, NoApplicationErrorLine, "No application object is registered.");
    }
    return *m_hApplication;
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr char const* dsap_cDataStorageApplication::ErrorFile;
constexpr int dsap_cDataStorageApplication::NoApplicationErrorLine;
#pragma GCC diagnostic pop
