// Stand-in for the process logger until the logging subsystem lands on main; delete then.
#include <stdexcept>

#include "zelkor/logger.h"

namespace zelkor {
namespace {
// Discards whatever is logged until set_logger installs another logger. The global log object
// holds no target of its own in this code; its methods forward each call to the logger held by
// current_logger, with the arguments unchanged.
class NullLogger : public TemplateLogger {
public:
    void print(const std::string&, const std::string&, std::FILE*, bool) override {}
    void note(const std::string&) override {}
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
    void stage(bool) override {}
    void progress_bar(uint64_t, uint64_t, const std::string&, const std::string&, int) override {}
    void set_verbosity(const std::string&) override {}
};
// The static is created on first use, so logging during static initialisation finds a logger. A
// reference is returned so that set_logger can replace the pointer itself.
std::shared_ptr<TemplateLogger>& current_logger() {
    static std::shared_ptr<TemplateLogger> logger = std::make_shared<NullLogger>();
    return logger;
}
}  // namespace

LogProxy log;
void set_logger(std::shared_ptr<TemplateLogger> new_logger) {
    // current() dereferences the pointer unchecked, so null must not get in.
    if (!new_logger) throw std::invalid_argument("logger is null");
    current_logger() = std::move(new_logger);
}
TemplateLogger& LogProxy::current() { return *current_logger(); }
void LogProxy::print(const std::string& t, const std::string& e, std::FILE* f, bool fl) { current().print(t, e, f, fl); }
void LogProxy::note(const std::string& m) { current().note(m); }
void LogProxy::warning(const std::string& m) { current().warning(m); }
void LogProxy::error(const std::string& m) { current().error(m); }
void LogProxy::stage(bool f) { current().stage(f); }
void LogProxy::progress_bar(uint64_t c, uint64_t t, const std::string& p, const std::string& s, int l) { current().progress_bar(c, t, p, s, l); }
void LogProxy::set_verbosity(const std::string& v) { current().set_verbosity(v); }
}  // namespace zelkor
