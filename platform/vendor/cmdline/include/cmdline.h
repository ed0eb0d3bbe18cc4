/*
 * The command-line parser kit: typed options with a long name and an
 * optional one-letter name, required options, defaults, and checks of a
 * range or a set of allowed values. The parser adds the help option
 * ("--help", "-?") itself, reports undefined, ambiguous (a prefix of two
 * long names), missing and invalid options, and writes a usage text that
 * lists every option's names, help text, type and default.
 *
 *   cmdline::parser p;
 *   p.add<std::string>("pac", 'p', "firmware pac file path", true);
 *   p.add<int>("log", 'v', "log level", false, 3, cmdline::range(0, 6));
 *   if (!p.parse(argc, argv)) { fprintf(stderr, "%s\n%s", p.error().c_str(), p.usage().c_str()); ... }
 *   if (p.exist("help")) ...
 *   int level = p.get<int>("log");
 *
 * Accepted forms: "--name value", "--name=value", a unique prefix of a long
 * name ("--pa"), "-n value", "-nvalue"; "--" ends the options. Words that
 * are not options are kept in rest().
 */
#ifndef KZ_CMDLINE_H
#define KZ_CMDLINE_H

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace cmdline {

namespace impl {

template <class T> struct type_name {
    static const char *get() { return "value"; }
};
template <> struct type_name<std::string> {
    static const char *get() { return "string"; }
};
template <> struct type_name<int> {
    static const char *get() { return "int"; }
};
template <> struct type_name<unsigned> {
    static const char *get() { return "unsigned int"; }
};
template <> struct type_name<long> {
    static const char *get() { return "long"; }
};
template <> struct type_name<long long> {
    static const char *get() { return "long long"; }
};
template <> struct type_name<double> {
    static const char *get() { return "double"; }
};

// Reads the whole text as a T; false when anything is left over.
template <class T> bool read_value(const std::string &text, T &out)
{
    std::istringstream in(text);
    T v;
    if (!(in >> v))
        return false;
    char extra;
    if (in >> extra)
        return false;
    // Unsigned streams take "-1" and wrap it: refuse a sign.
    if (std::is_unsigned<T>::value && text.find('-') != std::string::npos)
        return false;
    out = v;
    return true;
}
inline bool read_value(const std::string &text, std::string &out)
{
    out = text;
    return true;
}

template <class T> std::string to_text(const T &v)
{
    std::ostringstream o;
    o << v;
    return o.str();
}

} // namespace impl

// A check of an option's value, with the text the usage shows for it.
template <class T> struct check {
    std::function<bool(const T &)> accepts;
    std::string text;
};

// lo <= value <= hi.
template <class T> check<T> range(T lo, T hi)
{
    return check<T>{[lo, hi](const T &v) { return !(v < lo) && !(hi < v); },
                    "[" + impl::to_text(lo) + ", " + impl::to_text(hi) + "]"};
}

// One of the listed values.
template <class T> check<T> oneof(std::initializer_list<T> values)
{
    std::vector<T> all(values);
    std::string text = "{";
    for (size_t i = 0; i < all.size(); i++)
        text += (i ? ", " : "") + impl::to_text(all[i]);
    text += "}";
    return check<T>{[all](const T &v) {
                        for (const T &a : all)
                            if (a == v)
                                return true;
                        return false;
                    },
                    text};
}

class parser {
public:
    // An option without a value (a flag).
    void add(const std::string &name, char short_name = 0, const std::string &desc = "")
    {
        define(std::unique_ptr<option>(new flag_option(name, short_name, desc)));
    }

    // An option with a value of type T: required, or with its default.
    template <class T>
    void add(const std::string &name, char short_name, const std::string &desc, bool need, const T &def = T(),
             const check<T> &chk = check<T>())
    {
        define(std::unique_ptr<option>(new value_option<T>(name, short_name, desc, need, def, chk)));
    }

    void set_program_name(const std::string &name) { program_ = name; }

    // Parses the words after argv[0] (which names the program unless a name
    // was set). false with error() on the first problem; once the help
    // option is seen the required options are not asked for.
    bool parse(int argc, const char *const argv[])
    {
        add_help();
        error_.clear();
        rest_.clear();
        for (auto &o : options_)
            o->reset();
        if (program_.empty() && argc > 0 && argv[0])
            program_ = base_name(argv[0]);
        bool options_done = false;
        for (int i = 1; i < argc; i++) {
            std::string word = argv[i] ? argv[i] : "";
            if (options_done || word.size() < 2 || word[0] != '-') {
                rest_.push_back(word);
                continue;
            }
            if (word == "--") {
                options_done = true;
                continue;
            }
            option *o = nullptr;
            std::string shown, value;
            bool has_value = false;
            if (word[1] == '-') {
                std::string name = word.substr(2);
                size_t eq = name.find('=');
                if (eq != std::string::npos) {
                    value = name.substr(eq + 1);
                    name = name.substr(0, eq);
                    has_value = true;
                }
                shown = "--" + name;
                o = find_long(name);
                if (!o)
                    return false;
            } else {
                shown = word.substr(0, 2);
                o = find_short(word[1]);
                if (!o)
                    return fail("undefined short option: " + shown);
                if (word.size() > 2) {
                    value = word.substr(2);
                    has_value = true;
                }
            }
            if (!o->takes_value()) {
                if (has_value)
                    return fail("option takes no value: " + shown);
                o->set("");
                continue;
            }
            if (!has_value) {
                if (i + 1 >= argc || !argv[i + 1])
                    return fail("option needs value: " + shown);
                value = argv[++i];
            }
            std::string why;
            if (!o->set(value, &why))
                return fail("option value is invalid: " + shown + "=" + value + why);
        }
        if (exist("help"))
            return true;
        for (auto &o : options_)
            if (o->required() && !o->given())
                return fail("need option: --" + o->name());
        return true;
    }

    bool exist(const std::string &name) const
    {
        const option *o = find_exact(name);
        return o && o->given();
    }

    // The value given, or the default; std::logic_error for an option not
    // defined with that type.
    template <class T> T get(const std::string &name) const
    {
        const value_option<T> *o = dynamic_cast<const value_option<T> *>(find_exact(name));
        if (!o)
            throw std::logic_error("cmdline: no option --" + name + " of type " + impl::type_name<T>::get());
        return o->value();
    }

    const std::string &error() const { return error_; }
    const std::vector<std::string> &rest() const { return rest_; }

    std::string usage() const
    {
        std::string out = "usage: " + (program_.empty() ? std::string("program") : program_);
        for (const auto &o : options_)
            if (o->required())
                out += " --" + o->name() + "=" + o->type();
        out += " [options] ...\noptions:\n";
        size_t width = 0;
        for (const auto &o : options_)
            width = o->name().size() > width ? o->name().size() : width;
        for (const auto &o : options_) {
            std::string line = "  ";
            line += o->short_name() ? std::string("-") + o->short_name() + ", " : std::string("    ");
            line += "--" + o->name();
            line += std::string(width - o->name().size() + 4, ' ');
            line += o->desc();
            std::string detail = o->detail();
            if (!detail.empty())
                line += " (" + detail + ")";
            out += line + "\n";
        }
        return out;
    }

private:
    class option {
    public:
        option(const std::string &name, char short_name, const std::string &desc)
            : name_(name), short_(short_name), desc_(desc)
        {
        }
        virtual ~option() {}
        const std::string &name() const { return name_; }
        char short_name() const { return short_; }
        const std::string &desc() const { return desc_; }
        bool given() const { return given_; }
        void reset()
        {
            given_ = false;
            clear();
        }
        virtual bool takes_value() const = 0;
        virtual bool required() const = 0;
        virtual std::string type() const = 0;
        virtual std::string detail() const = 0;
        // Takes the value text: false (with the reason) when it is refused.
        virtual bool set(const std::string &text, std::string *why = nullptr) = 0;

    protected:
        virtual void clear() {}
        bool given_ = false;

    private:
        std::string name_;
        char short_;
        std::string desc_;
    };

    class flag_option : public option {
    public:
        using option::option;
        bool takes_value() const override { return false; }
        bool required() const override { return false; }
        std::string type() const override { return ""; }
        std::string detail() const override { return ""; }
        bool set(const std::string &, std::string *) override
        {
            given_ = true;
            return true;
        }
    };

    template <class T> class value_option : public option {
    public:
        value_option(const std::string &name, char short_name, const std::string &desc, bool need, const T &def,
                     const check<T> &chk)
            : option(name, short_name, desc), need_(need), def_(def), value_(def), check_(chk)
        {
        }
        bool takes_value() const override { return true; }
        bool required() const override { return need_; }
        std::string type() const override { return impl::type_name<T>::get(); }
        std::string detail() const override
        {
            std::string d = type();
            if (!need_)
                d += " [=" + impl::to_text(def_) + "]";
            if (!check_.text.empty())
                d += " " + check_.text;
            return d;
        }
        bool set(const std::string &text, std::string *why) override
        {
            T v;
            if (!impl::read_value(text, v)) {
                if (why)
                    *why = std::string(" (not a ") + type() + ")";
                return false;
            }
            if (check_.accepts && !check_.accepts(v)) {
                if (why)
                    *why = " (allowed: " + check_.text + ")";
                return false;
            }
            value_ = v;
            given_ = true;
            return true;
        }
        T value() const { return value_; }

    protected:
        void clear() override { value_ = def_; }

    private:
        bool need_;
        T def_;
        T value_;
        check<T> check_;
    };

    static std::string base_name(const std::string &path)
    {
        size_t at = path.rfind('/');
        return at == std::string::npos ? path : path.substr(at + 1);
    }

    void define(std::unique_ptr<option> o)
    {
        if (o->name().empty() || find_exact(o->name()) || (o->short_name() && find_short(o->short_name())))
            throw std::logic_error("cmdline: option --" + o->name() + " defined twice or without a name");
        options_.push_back(std::move(o));
    }

    void add_help()
    {
        if (!find_exact("help"))
            define(std::unique_ptr<option>(new flag_option("help", find_short('?') ? 0 : '?', "print this message")));
    }

    bool fail(const std::string &text)
    {
        error_ = text;
        return false;
    }

    const option *find_exact(const std::string &name) const
    {
        for (const auto &o : options_)
            if (o->name() == name)
                return o.get();
        return nullptr;
    }

    option *find_short(char c) const
    {
        for (const auto &o : options_)
            if (o->short_name() == c)
                return o.get();
        return nullptr;
    }

    // The option named exactly, or the only one the name is a prefix of;
    // sets the error otherwise.
    option *find_long(const std::string &name)
    {
        if (name.empty()) {
            fail("undefined option: --");
            return nullptr;
        }
        for (auto &o : options_)
            if (o->name() == name)
                return o.get();
        std::vector<option *> hits;
        for (auto &o : options_)
            if (o->name().compare(0, name.size(), name) == 0)
                hits.push_back(o.get());
        if (hits.size() == 1)
            return hits[0];
        if (hits.empty()) {
            fail("undefined option: --" + name);
        } else {
            std::string all;
            for (size_t i = 0; i < hits.size(); i++)
                all += (i ? ", --" : "--") + hits[i]->name();
            fail("ambiguous option: --" + name + " (" + all + ")");
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<option>> options_;
    std::string program_;
    std::string error_;
    std::vector<std::string> rest_;
};

} // namespace cmdline

#endif /* KZ_CMDLINE_H */
