#include "infra/Logger.h"

#include <atomic>
#include <ctime>
#include <iostream>
#include <mutex>

#include "DynamicLibraryLoad.h"
#include "infra/DynamicLibrary.h"
#include "infra/Mutex.h"
#include "infra/UtilityFunctions.h"

namespace {

// Serialises the writing of finished lines across all loggers. Defined before infra's own
// logger, so that it is still there when that logger flushes at unload.
AutoMutex outputLock;

// The native log level, pushed by sysglue from whichever thread sets it.
std::atomic<int> globalLevel{1};
std::atomic<bool> levelBound{false};
// Held while binding, and by the push callback, so that a level pushed during the binding is
// not overwritten by the older level that subscribeLogger answered.
std::mutex bindingLock;

void onLevelPushed(int level) {
    std::lock_guard<std::mutex> hold(bindingLock);
    globalLevel.store(level);
}

}  // namespace

Logger& infraLogger() {
    static Logger logger(1);
    return logger;
}

namespace {
// Constructed while infra loads, like the rest of infra's statics, not on first use.
[[maybe_unused]] Logger& infraLoggerAtLoad = infraLogger();
}  // namespace

const char* const Logger::kTimeFormat = "%Y%m%d %H:%M:%S.%s %Z";

TimeStamp::TimeStamp(std::int64_t time) : time_(time) {}

std::string TimeStamp::str() const {
    const std::time_t when = time_ != 0 ? static_cast<std::time_t>(time_) : std::time(nullptr);
    std::tm local{};
    char text[256];
    if (localtime_r(&when, &local) == nullptr) return {};
    const std::size_t length = std::strftime(text, 255, "%x %X", &local);
    return std::string(text, length);
}

Logger::Logger(int level) : level_(level), target_(&std::cout) {}

Logger::~Logger() { flushLine(); }

Logger& Logger::operator<<(const infra::Time& time) {
    buffer_ << strTime(time);
    return *this;
}

Logger& Logger::operator<<(const TimeStamp& stamp) {
    buffer_ << stamp.str();
    return *this;
}

Logger& Logger::operator<<(Logger& (*manipulator)(Logger&)) { return manipulator(*this); }

void Logger::setLevel(int level) { level_ = level; }

int Logger::getGlobalLogLevel() {
    if (!levelBound.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(bindingLock);
        if (!levelBound.load()) {
            // libsysglue.so in every build: the Java side loads the library by that name, and
            // finding its copy is the point (a second copy would hold a level nobody sets).
            const auto subscribe = reinterpret_cast<int (*)(void (*)(int))>(
                getDynamicMethodFromFile("sysglue", dynamicLibraryFileName("sysglue", false, false),
                                         "subscribeLogger"));
            globalLevel.store(subscribe(&onLevelPushed));
            levelBound.store(true, std::memory_order_release);
        }
    }
    return globalLevel.load();
}

bool Logger::passes() const {
    return kind_ == kError || (level_ != -1 && level_ <= getGlobalLogLevel());
}

void Logger::startLine() {
    if (!atLineStart_) return;
    static const char* const prefixes[] = {"DEBUG: [", "WARNING: [", "ERROR: ["};
    buffer_ << prefixes[kind_] << strTime(infra::Time::nowLocal(time_)) << "] ["
            << UtilityFunctions::getSmartThreadId() << "] ";
    atLineStart_ = false;
}

const std::string& Logger::strTime(const infra::Time& time) {
    return UtilityFunctions::timeToString(kTimeFormat, time, timeText_);
}

void Logger::setKind(int kind, int level, std::ostream* target) {
    kind_ = kind;
    level_ = level;
    target_ = target;
}

void Logger::flushLine() {
    if (atLineStart_) return;
    const std::string line = buffer_.str();
    {
        Guard hold(&outputLock);
        target_->write(line.data(), static_cast<std::streamsize>(line.size()));
        target_->flush();
    }
    buffer_.str(std::string());
    atLineStart_ = true;
    if (kind_ == kError) logDefault(*this);
}

Logger& logMin(Logger& logger) {
    logger.setKind(Logger::kDebug, 0, &std::cout);
    return logger;
}

Logger& logDefault(Logger& logger) {
    logger.setKind(Logger::kDebug, 1, &std::cout);
    return logger;
}

Logger& logMax(Logger& logger) {
    logger.setKind(Logger::kDebug, 2, &std::cout);
    return logger;
}

Logger& logWarning(Logger& logger) {
    logger.setKind(Logger::kWarning, 1, &std::cout);
    return logger;
}

Logger& logErr(Logger& logger) {
    logger.setKind(Logger::kError, 0, &std::cerr);
    return logger;
}

Logger& endl(Logger& logger) {
    // Only a started line gets its break: at line start every item was dropped, and a break
    // left in the buffer would open the next line.
    if (!logger.atLineStart_) logger.buffer_ << '\n';
    return logger;
}

Logger& flush(Logger& logger) {
    logger.flushLine();
    return logger;
}

Logger& flushln(Logger& logger) { return flush(endl(logger)); }
