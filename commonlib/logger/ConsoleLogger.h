// The console sink: built, but nothing switches it on, so it never writes.
#pragma once

#include "commonlib/logger/BaseLogger.h"
#include "commonlib/thread/Singleton.h"

class ConsoleLogger : public BaseLogger, public CSingleton<ConsoleLogger> {
protected:
    void Write(std::u16string& line) override;
    bool IsEnabled() override;

private:
    friend class CSingleton<ConsoleLogger>;
    ConsoleLogger() = default;

    bool m_enabled = false;
};
