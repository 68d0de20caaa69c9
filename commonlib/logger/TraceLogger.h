// The debugger-output sink (standard error when KX_TRACE=1). Writes from its creation on.
#pragma once

#include "commonlib/logger/BaseLogger.h"
#include "commonlib/thread/Singleton.h"

class TraceLogger : public BaseLogger, public CSingleton<TraceLogger> {
protected:
    void Write(std::u16string& line) override;
    bool IsEnabled() override;

private:
    friend class CSingleton<TraceLogger>;
    TraceLogger() = default;

    bool m_enabled = true;
};
