// The process-wide application context: the start-up options of the command line, and
// (as the services arrive) their start and stop in a fixed order.
#pragma once

#include "app/StartupOptions.h"
#include "commonlib/thread/Singleton.h"

class MainApp : public CSingleton<MainApp> {
public:
    StartupOptions& options() { return m_options; }

private:
    friend class CSingleton<MainApp>;
    MainApp() = default;

    StartupOptions m_options;
};
