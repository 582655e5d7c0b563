// Temporary minimal logger until the full one lands.
#include "zelkor/logger.h"

namespace zelkor {
// Sends each call made on the global log object to the logger installed with set_logger, or to a
// built-in console logger when there is none. Every forwarding method asks current() again, so a
// newly installed logger takes effect from the next call on. The built-in logger writes plain text
// to a C stream, and its stages and progress bars do nothing.
LogProxy log;
namespace {
std::shared_ptr<TemplateLogger> g_logger;
}
ZelkorLogger::ZelkorLogger() {}
ZelkorLogger& ZelkorLogger::instance() {
    static ZelkorLogger l;
    return l;
}
void ZelkorLogger::print(const std::string& text, const std::string& end, std::FILE* file, bool) {
    // In silent mode only text bound for stderr is written; error() passes stderr, so its messages
    // still appear.
    if (verbosity_ == "silent" && file != stderr) return;
    std::fputs(text.c_str(), file);
    std::fputs(end.c_str(), file);
}
void ZelkorLogger::note(const std::string& m) { print("Note: " + m); }
void ZelkorLogger::warning(const std::string& m) { print("Warning: " + m); }
void ZelkorLogger::error(const std::string& m) { print(m, "\n", stderr); }
void ZelkorLogger::stage(bool) {}
void ZelkorLogger::disable_terminal_features() {}
void ZelkorLogger::progress_bar(uint64_t, uint64_t, const std::string&, const std::string&, int) {}
void ZelkorLogger::set_verbosity(const std::string& v) { verbosity_ = v; }
TemplateLogger& LogProxy::current() {
    // The cast gives both branches one type, so a reference comes back without a copy.
    return g_logger ? *g_logger : static_cast<TemplateLogger&>(ZelkorLogger::instance());
}
void LogProxy::print(const std::string& t, const std::string& e, std::FILE* f, bool fl) {
    current().print(t, e, f, fl);
}
void LogProxy::note(const std::string& m) { current().note(m); }
void LogProxy::warning(const std::string& m) { current().warning(m); }
void LogProxy::error(const std::string& m) { current().error(m); }
void LogProxy::stage(bool f) { current().stage(f); }
void LogProxy::progress_bar(uint64_t a, uint64_t b, const std::string& p, const std::string& s,
                            int l) {
    current().progress_bar(a, b, p, s, l);
}
void LogProxy::set_verbosity(const std::string& v) { current().set_verbosity(v); }
// An empty pointer brings the built-in logger back. Verbosity is not carried over, because
// set_verbosity reaches only the logger current at that moment.
void set_logger(std::shared_ptr<TemplateLogger> l) { g_logger = std::move(l); }
}  // namespace zelkor
