#include "tests/support/LogRecorder.h"

#include "base/DDebug.h"

namespace qvtest {

LogRecorder::LogRecorder()
{
    m_source.Create(1);
    zolt::g_debug.GetFile().OpenOverride("log", zolt::DRef<zolt::DDataOverride>(m_source));
    zolt::g_debug.SetEnabled(true);
}

LogRecorder::~LogRecorder()
{
    zolt::g_debug.SetEnabled(false);
    zolt::g_debug.GetFile().Close();
}

std::string LogRecorder::Text() const { return std::string(m_source->bytes.begin(), m_source->bytes.end()); }

void LogRecorder::Clear()
{
    m_source->bytes.clear();
    m_source->position = 0;
}

}  // namespace qvtest
