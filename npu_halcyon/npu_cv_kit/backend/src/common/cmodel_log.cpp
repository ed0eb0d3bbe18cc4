/*
 * Writes diagnostics to stderr and to cmodel_log.txt, which is opened on first use and shared
 * through g_log. The fatal calls report their text first and then throw an assertion error, so the
 * message is out even if the exception is caught. cmodel_log_text only builds a coloured line and
 * leaves the writing to its caller.
 */
#include "npu_backend/cmodel_log.h"

#include "npu_backend/lowbit_utils.h"

#include <cstdlib>

namespace {

FILE *g_log = nullptr;

void closeLog() { close_cmodel_log_file(); }

} // namespace

void close_cmodel_log_file()
{
    if (g_log) {
        std::fclose(g_log);
        g_log = nullptr;
    }
}

FILE *get_cmodel_log_file()
{
    // Keeps the exit handler to one registration when the log is closed and opened again;
    // reopening empties the file.
    static bool registered = false;
    if (!g_log) {
        g_log = std::fopen("cmodel_log.txt", "w");
        if (g_log && !registered) {
            std::atexit(closeLog);
            registered = true;
        }
    }
    return g_log;
}

void cmodel_report(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    if (FILE *log = get_cmodel_log_file()) {
        std::fwrite(text.data(), 1, text.size(), log);
        std::fflush(log);
    }
}

void cmodel_fatal_text(const std::string &text, const char *cond, const char *module, const char *func, int line)
{
    cmodel_report(text);
    throw_assertion(module, line, func, cond);
}

void cmodel_fatal(const char *cond, const char *module, const char *func, int line)
{
    cmodel_fatal_text(string_format("\33[31massert(%s) error in %s  %s() at line %d \n\33[m\n", cond, module, func, line),
                      cond, module, func, line);
}

std::string cmodel_log_text(cmodel_log_class cls, const char *func, const std::string &text)
{
    static const struct {
        char letter;
        int colour;
        int threshold;
    } classes[] = {{'F', 31, 0}, {'E', 31, 1}, {'I', 34, 3}, {'D', 32, 4}};
    const auto &c = classes[cls];
    // The level must exceed the threshold: 3 lets F and E through but not I.
    if (!(cmodel_log_level > c.threshold))
        return std::string();
    return string_format("\33[%dm%s [%c]%s: ", c.colour, cmodel_format_time(), c.letter, func) + text + "\33[0m\r\n";
}
