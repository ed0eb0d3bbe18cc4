// The C-model log file, its fatal report and its log lines.
#pragma once

#include <cstdio>
#include <string>

#include "npu_backend/npu_errors.h"

// "cmodel_log.txt" in the working directory, opened (truncated) on first use
// and closed at exit; null when it cannot be opened, retried on the next call.
FILE *get_cmodel_log_file();

// Closes the log file; the next get_cmodel_log_file opens it again.
void close_cmodel_log_file();

// Writes `text` to standard error and then to the log file (when open),
// flushing both.
void cmodel_report(const std::string &text);

// The report of a condition the C-model cannot go on from: the red assertion
// line to standard error and the log file, then an AssertionError carrying
// the location-header form of the same check (the library runs inside the
// recorder, so it never ends the process).
[[noreturn]] void cmodel_fatal(const char *cond, const char *module, const char *func, int line);

// Same report with a text of the caller's own.
[[noreturn]] void cmodel_fatal_text(const std::string &text, const char *cond, const char *module, const char *func,
                                    int line);

// Log classes and their colours; the level is fixed at 4.
enum cmodel_log_class { CMODEL_LOG_F, CMODEL_LOG_E, CMODEL_LOG_I, CMODEL_LOG_D };
constexpr int cmodel_log_level = 4;

// Formats one log line: ESC "[" colour "m", time, " [", class, "]", func,
// ": ", text, ESC "[0m", "\r\n". Empty when the class does not print.
std::string cmodel_log_text(cmodel_log_class cls, const char *func, const std::string &text);

template <typename... Args>
void cmodel_log_line(cmodel_log_class cls, const char *func, const char *fmt, Args... args)
{
    std::string line = cmodel_log_text(cls, func, string_format(fmt, args...));
    if (!line.empty()) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}
