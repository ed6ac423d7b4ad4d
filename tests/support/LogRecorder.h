#pragma once
// Records the base library's debug output for the lifetime of the recorder:
// the debug object's file is opened over memory and enabled, then closed
// again. The output turns each line feed into CR LF.
#include <string>

#include "base/DRef.h"
#include "tests/support/MemorySource.h"

namespace qvtest {

class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::string Text() const;
    bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }
    void Clear();

private:
    zolt::DRef<MemorySource> m_source;
};

}  // namespace qvtest
