#include "Foundation/Logger.h"

#include "Foundation/AppPaths.h"
#include "Foundation/BoundedLogFile.h"
#include "Foundation/Clock.h"
#include "Foundation/SerialQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr char kProgramCategory[] = "vantrose";

bool isProgramCategory(const char* name) {
    const std::size_t length = std::strlen(kProgramCategory);
    return name && std::strncmp(name, kProgramCategory, length) == 0 && (name[length] == '\0' || name[length] == '.');
}

QtMessageHandler g_previousHandler = nullptr;

// Another thread may still log while the process exits (a worker that has not stopped, the
// shut-down watchdog) after the logger has gone: its lines are dropped. The logger goes only when
// no call is using it. Plain atomics, so they are never destroyed themselves.
std::atomic<bool> g_closed{false};
std::atomic<int> g_users{0};

// Set once, before the process logs, and never destroyed: lines may still come while it exits.
std::atomic<const Logger::Sink*> g_sink{nullptr};

class LoggerUse {
public:
    LoggerUse() : m_open(!g_closed.load()) {
        if (!m_open) return;
        g_users.fetch_add(1);
        if (!g_closed.load()) return;
        g_users.fetch_sub(1);
        m_open = false;
    }
    ~LoggerUse() {
        if (m_open) g_users.fetch_sub(1);
    }
    LoggerUse(const LoggerUse&) = delete;
    LoggerUse& operator=(const LoggerUse&) = delete;
    bool open() const { return m_open; }

private:
    bool m_open;
};

// The program's categories go to main.log; everything else (Qt's own messages) to whatever
// handled messages before.
void routeMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isProgramCategory(context.category)) {
        Logger::log(Logger::prefixed(context.category, message), context.file ? context.file : "", context.line);
        return;
    }
    if (g_previousHandler) g_previousHandler(type, context, message);
}

}  // namespace

bool Logger::enabled(const QLoggingCategory& category, QtMsgType type) {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousHandler = qInstallMessageHandler(routeMessage); });
    return category.isEnabled(type);
}

QString Logger::prefixed(const char* categoryName, const QString& message) {
    const std::size_t length = std::strlen(kProgramCategory);
    if (!isProgramCategory(categoryName) || categoryName[length] == '\0') return message;
    return QString::fromUtf8(categoryName + length + 1) + QStringLiteral(": ") + message;
}

LogLine::LogLine(const char* category, QtMsgType type, const char* file, int line)
    : m_category(category),
      m_type(type),
      m_file(file),
      m_line(line) {
    m_stream.emplace(&m_text);
    m_stream->noquote().nospace();
}

LogLine::~LogLine() {
    m_stream.reset();
    if (isProgramCategory(m_category)) {
        Logger::log(Logger::prefixed(m_category, m_text), m_file, m_line);
        return;
    }
    const QMessageLogger logger(m_file, m_line, nullptr, m_category);
    switch (m_type) {
    case QtDebugMsg: logger.debug().noquote() << m_text; break;
    case QtInfoMsg: logger.info().noquote() << m_text; break;
    default: logger.warning().noquote() << m_text; break;
    }
}

Logger& Logger::shared() {
    static Logger instance;
    return instance;
}

Logger::Logger()
    : m_folder(AppPaths::logDir()),
      m_logFilePath(m_folder + "/main.log"),
      m_file(std::make_unique<BoundedLogFile>(m_logFilePath, m_folder + "/main.old.log", kLimitBytes)),
      m_queue(std::make_unique<SerialQueue>("com.vantrose.logger")) {
    // Qt's calendar and locale data are made on first use and torn down at exit in the reverse order
    // of their making: made here, they outlive the logger, so a thread that logs while the process
    // exits never formats a time stamp with them gone.
    formatLine(Clock::current().now().toLocalTime(), __FILE__, __LINE__, {});
}

Logger::~Logger() {
    g_closed.store(true);
    while (g_users.load() != 0) std::this_thread::yield();
}

QString Logger::oldLogFilePath() const { return m_folder + "/main.old.log"; }

QString Logger::formatLine(const QDateTime& time, const char* file, int line, const QString& message) {
    const QString name = QFileInfo(QString::fromUtf8(file)).fileName();
    return QStringLiteral("[%1] [%2:%3] %4\n")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), name, QString::number(line), message);
}

void Logger::log(const QString& message, std::source_location where) {
    log(message, where.file_name(), static_cast<int>(where.line()));
}

void Logger::setSink(Sink sink) {
    // Never freed: a line may still be on its way through the one before.
    g_sink.store(new Sink(std::move(sink)));  // NOLINT(cppcoreguidelines-owning-memory)
}

void Logger::log(const QString& message, const char* file, int line) {
    if (const Sink* sink = g_sink.load()) {
        (*sink)(message);
        return;
    }
    const LoggerUse use;
    if (!use.open()) return;
    Logger& self = shared();
    // The time stamp and the line are made on the caller's thread, so each line carries the time of its call.
    const QString text = formatLine(Clock::current().now().toLocalTime(), file, line, message);
    QByteArray bytes = text.toUtf8();
    self.m_queue->async([&self, bytes = std::move(bytes)] { self.append(bytes); });
}

void Logger::append(const QByteArray& bytes) { m_file->append(bytes); }

void Logger::rotateIfNeeded() {
    const LoggerUse use;
    if (!use.open()) return;
    Logger& self = shared();
    // On the queue, so no line is written while the file moves.
    self.m_queue->sync([&self] { self.m_file->rotateIfLarger(); });
}

void Logger::flush() {
    const LoggerUse use;
    if (use.open()) shared().m_queue->drain();
}
