/* Key readers shared by the parameter loaders. */
#ifndef KZ_TUNER_INI_READ_H
#define KZ_TUNER_INI_READ_H

#include <stdio.h>

#include <string>
#include <type_traits>

#include "inifile.h"

namespace kz_tuner {

/* A required key: 0 and the value, or the missing key's line and the ini
 * result code. */
inline int requiredInt(inifile::IniFile &ini, const std::string &section, const char *key, int *value)
{
    // The value is stored by the caller, not here: on a nonzero code the KZ_REQ macros leave the
    // calling function before they touch the field.
    int ret = ini.GetIntValue(section, key, value);
    if (ret != 0)
        printf("[Error]: key %s is not exist.[%d]\n", key, ret);
    return ret;
}

// Text twin of requiredInt, with the same contract: the caller may use the value only when 0 comes
// back.
inline int requiredText(inifile::IniFile &ini, const std::string &section, const char *key, std::string *value)
{
    int ret = ini.GetStringValue(section, key, value);
    if (ret != 0)
        printf("[Error]: key %s is not exist.[%d]\n", key, ret);
    return ret;
}

/* Loads the file: 0, or -1 with the ini message and code. */
inline int loadOrReport(inifile::IniFile &ini, const std::string &path)
{
    // The ini code goes into the printed line only. Callers see a plain -1 for a failed load,
    // while a missing key passes its own ini code up.
    int ret = ini.Load(path);
    if (ret == 0)
        return 0;
    printf("[%s][%d]\n", ini.GetErrMsg().c_str(), ret);
    return -1;
}

/* An optional key: true and the value when present. */
inline bool optionalInt(inifile::IniFile &ini, const std::string &section, const char *key, int *value)
{
    // A nonzero result counts as absent whatever its cause, and nothing is printed, so an optional
    // key that fails to read leaves no trace in the log.
    return ini.GetIntValue(section, key, value) == 0;
}

// There is no range check: 300 read for a uint8_t field is stored as 44. The cast also lets one
// macro serve integer and enum fields. KZ_REQ_INT strips the reference from decltype because an
// array element such as nEncoderType[c] yields a reference type, which an int cannot be cast to.
template <typename T>
inline T narrow(int v)
{
    return static_cast<T>(v);
}

} // namespace kz_tuner


/* Stores of a read value into a field of its own width (the low bytes). */
#define KZ_REQ_INT(ini, section, key, field)                                  \
    do {                                                                      \
        int v_ = 0;                                                           \
        int r_ = kz_tuner::requiredInt(ini, section, key, &v_);               \
        if (r_ != 0)                                                          \
            return r_;                                                        \
        field = kz_tuner::narrow<std::remove_reference<decltype(field)>::type>(v_); \
    } while (0)

// The value passes through uint16_t whatever the field's own type is, so 65537 is stored as 1 and
// -1 as 65535. The do/while wrapper makes the macro a single statement, which the unbraced ifs in
// the loaders depend on.
#define KZ_REQ_U16(ini, section, key, field)                                  \
    do {                                                                      \
        int v_ = 0;                                                           \
        int r_ = kz_tuner::requiredInt(ini, section, key, &v_);               \
        if (r_ != 0)                                                          \
            return r_;                                                        \
        field = static_cast<uint16_t>(v_);                                    \
    } while (0)

// The text is read into a local first, so a failed read cannot disturb the field. The hidden
// return means the macro fits only in functions that return int, and fields stored before the
// failing key keep their new values.
#define KZ_REQ_TEXT(ini, section, key, field)                                 \
    do {                                                                      \
        std::string v_;                                                       \
        int r_ = kz_tuner::requiredText(ini, section, key, &v_);              \
        if (r_ != 0)                                                          \
            return r_;                                                        \
        field = v_;                                                           \
    } while (0)

/* Optional: a missing key leaves the field as it is. */
#define KZ_OPT_INT(ini, section, key, field)                                  \
    do {                                                                      \
        int v_ = 0;                                                           \
        if (kz_tuner::optionalInt(ini, section, key, &v_))                    \
            field = kz_tuner::narrow<std::remove_reference<decltype(field)>::type>(v_); \
    } while (0)

// Has no return inside, so the keys that follow are still read when this one is absent.
#define KZ_OPT_U16(ini, section, key, field)                                  \
    do {                                                                      \
        int v_ = 0;                                                           \
        if (kz_tuner::optionalInt(ini, section, key, &v_))                    \
            field = static_cast<uint16_t>(v_);                                \
    } while (0)

#endif /* KZ_TUNER_INI_READ_H */
