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

// The file object keeps its own position and seeks the source to it before
// every write, so it is rewound too: otherwise the next line would be written
// past the emptied source and lost.
void LogRecorder::Clear()
{
    m_source->bytes.clear();
    m_source->position = 0;
    zolt::g_debug.GetFile().Seek(0, zolt::DFile::kBegin);
}

}  // namespace qvtest
