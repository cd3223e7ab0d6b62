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
