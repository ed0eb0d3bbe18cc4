// The "md_config" stand-in: answers MsgGetCfgList from a settings table.

#include "kz_peer_mdconfig.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kz_bus.h"
#include "kz_common.h"

namespace {

// The bus record of MsgGetCfgList as the configuration module knows it.
struct GetCfgListMsg {
    MVCMsgHead head;
    // JSON text with the names asked for in an array "config", such as {"config":["time zone"]}.
    const char *pszRequest;
    // Points to the sender's reply pointer. Null there means no answer yet; the peer puts a
    // malloc'd text in it, which the sender then owns and frees.
    char **ppszReply;
};

enum class Kind { Text, Number, Bool, Null };

// kind tells which one of the other members counts; the setters fill that one and leave the rest
// at their defaults.
struct Value {
    Kind kind = Kind::Text;
    std::string text;
    double number = 0;
    bool flag = false;
};

// mu guards the other members. A function that holds it must not call one that takes it again,
// since std::mutex is not recursive.
struct Peer {
    std::mutex mu;
    std::map<std::string, Value> table;
    bool started = false;
    bool answering = true;
    int requests = 0;
    std::string last;
};

// An object of the library itself (not of the heap): nothing of it is left
// behind when the module is unloaded.
Peer &peer() {
    static Peer p;
    return p;
}

cJSON *valueJson(const Value &v) {
    switch (v.kind) {
    case Kind::Number: return cJSON_CreateNumber(v.number);
    case Kind::Bool: return cJSON_CreateBool(v.flag);
    case Kind::Null: return cJSON_CreateNull();
    default: return cJSON_CreateString(v.text.c_str());
    }
}

// Builds the reply text (malloc'd) or NULL; with `always` an empty answer
// for a request without a known key.
char *answer(const char *request, bool always = false) {
    // Both callers hold p.mu already, so the table is read here without locking.
    Peer &p = peer();
    cJSON *req = cJSON_Parse(request);
    if (!req)
        return nullptr;
    cJSON *keys = cJSON_GetObjectItemCaseSensitive(req, "config");
    cJSON *reply = cJSON_CreateObject();
    cJSON *items = cJSON_AddArrayToObject(reply, "config");
    int found = 0;
    cJSON *k;
    // Walks the names in the order asked, so the reply has the same order and a name asked twice
    // is answered twice. Without a "config" member the loop runs zero times.
    cJSON_ArrayForEach(k, keys) {
        if (!cJSON_IsString(k) || !k->valuestring)
            continue;
        auto it = p.table.find(k->valuestring);
        if (it == p.table.end())
            continue;
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "name", k->valuestring);
        cJSON_AddItemToObject(item, "parameter", valueJson(it->second));
        cJSON_AddItemToArray(items, item);
        ++found;
    }
    // The names used in the loop belong to req, so it can go only now; the reply holds its own
    // copies.
    cJSON_Delete(req);
    char *out = nullptr;
    // One known name is enough: for ["Unknown","time zone"] just the second comes back. With found
    // at 0 the result stays null, unless always is set; then it is {"config":[]}.
    if (found || always) {
        // cJSON can be set up with its own allocator, so its text goes back through cJSON_free and
        // the caller gets a strdup copy.
        char *text = cJSON_PrintUnformatted(reply);
        if (text) {
            out = strdup(text); // the asker frees with free()
            cJSON_free(text);
        }
    }
    cJSON_Delete(reply);
    return out;
}

int onGetCfgList(void *msg, void *ctx) {
    (void)ctx;
    GetCfgListMsg *m = static_cast<GetCfgListMsg *>(msg);
    if (!m || !m->pszRequest || !m->ppszReply)
        return 0;
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    // Counted and remembered before the checks below, so a request left unanswered still shows up
    // in both.
    ++p.requests;
    p.last = m->pszRequest;
    if (!p.answering)
        return 1;
    if (*m->ppszReply) // another answer is there already
        return 1;
    *m->ppszReply = answer(m->pszRequest);
    return 1;
}

void set(const char *key, Value v) {
    if (!key)
        return;
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    p.table[key] = std::move(v);
}

} // namespace

extern "C" {

int MdConfigPeer_Start(void) {
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    // A second start changes nothing: the sink is not added twice, and the count and the last
    // request are kept.
    if (p.started)
        return 0;
    if (AddMVCSink("MsgGetCfgList", onGetCfgList, nullptr) != 0)
        return -1;
    p.started = true;
    p.requests = 0;
    p.last.clear();
    return 0;
}

void MdConfigPeer_Stop(void) {
    Peer &p = peer();
    {
        // The lock covers only the flag and is released before the sink is removed, because
        // onGetCfgList takes the same mutex.
        std::lock_guard<std::mutex> g(p.mu);
        if (!p.started)
            return;
        p.started = false;
    }
    DelMVCSink("MsgGetCfgList", onGetCfgList, nullptr);
}

void MdConfigPeer_SetText(const char *key, const char *value) {
    Value v;
    v.kind = Kind::Text;
    v.text = value ? value : "";
    set(key, v);
}

void MdConfigPeer_SetNumber(const char *key, double value) {
    Value v;
    v.kind = Kind::Number;
    v.number = value;
    set(key, v);
}

void MdConfigPeer_SetBool(const char *key, int value) {
    Value v;
    v.kind = Kind::Bool;
    v.flag = value != 0;
    set(key, v);
}

void MdConfigPeer_SetNull(const char *key) {
    Value v;
    v.kind = Kind::Null;
    set(key, v);
}

void MdConfigPeer_Remove(const char *key) {
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    if (key)
        p.table.erase(key);
    else
        p.table.clear();
}

void MdConfigPeer_LoadDefaults(void) {
    static const char *defaults[][2] = {
        {"Recording duration", "0"},   {"Video resolution", "0"},   {"Video storage", "1"},
        {"Emergency video", "2"},      {"speed unit", "1"},         {"config.timelapse", "0"},
        {"Audio recording", "1"},      {"Speaker volume", "2"},     {"Spend/Latitude", "1"},
        {"Time Format", "1"},          {"Date format", "0"},        {"Resistance to blink", "2"},
        {"Parking surveillance", "0"}, {"Parking time", "0"},       {"Video recording", "1"},
        {"speed limit", "0"},          {"Lock file type", "0"},     {"config.movedetect", "0"},
        {"time zone", "8"},
        // parking: the user's choices, the working settings the recorder
        // writes back (103) and the new-parking-video mark
        {"user.paiking", "0"},         {"user.timelapse", "0"},     {"user.movedetect", "0"},
        {"user.park shutdown", "0"},   {"parking.video", "0"},
        {"Turned off automatically in parking", "0"},
    };
    // Overwrites these names and leaves others in the table, so a caller that wants the defaults
    // alone clears it first. Values go in as text: "time zone" is answered as "8", not 8.
    for (const auto &d : defaults)
        MdConfigPeer_SetText(d[0], d[1]);
}

void MdConfigPeer_SetAnswering(int on) {
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    // With 0, bus requests are still counted but get no reply; MdConfigPeer_Answer does not look
    // at this flag.
    p.answering = on != 0;
}

int MdConfigPeer_RequestCount(void) {
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    return p.requests;
}

void MdConfigPeer_LastRequest(char *out, int size) {
    if (!out || size < 1)
        return;
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    snprintf(out, static_cast<size_t>(size), "%s", p.last.c_str());
}

// The way in for module messages, past the bus. It counts and remembers like the sink, but gives
// an empty list where no name is known. Null comes back for a null or unparsable request. The
// caller frees the text.
char *MdConfigPeer_Answer(const char *request) {
    if (!request)
        return nullptr;
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    ++p.requests;
    p.last = request;
    return answer(request, true);
}

int MdConfigPeer_FormatChange(const char *key, const char *value, char *out, int size) {
    if (!key || !value || !out || size < 1)
        return -1;
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "name", key);
    cJSON_AddStringToObject(o, "parameter", value);
    char *text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    if (!text)
        return -1;
    int n = static_cast<int>(strlen(text));
    int ret = -1;
    // n leaves out the ending zero, so it must be below size. "Date format" with "2" makes 38
    // characters: a size of 39 fits, while 38 gives -1 and leaves out untouched.
    if (n < size) {
        memcpy(out, text, static_cast<size_t>(n) + 1);
        ret = n;
    }
    cJSON_free(text);
    return ret;
}

} // extern "C"

// As a module of the recorder: the peer starts with the board's factory
// settings, then the settings of the JSON object in the file named by the
// environment variable KZ_MD_CONFIG_SETTINGS ({"key": value, ...}), then the
// settings stored since (below).
//
// The settings stored (103) are kept as the device's configuration module
// keeps them, in its settings database "/opt/dashcam/bin/config.db" (under
// the root): an SQLite table config(name, parameter), one row per setting
// stored, its parameter a text or a number. The factory reset (105) empties
// it. Without the database the peer goes on with its settings in memory.
#include <sqlite3.h>

#include "kz_module.h"

namespace {

constexpr const char *kSettingsDb = "/opt/dashcam/bin/config.db";
constexpr const char *kTag = "md_config";

// Null while no database is open; loading, storing and emptying then do nothing.
sqlite3 *g_db = nullptr;

void closeDb() {
    if (g_db)
        sqlite3_close_v2(g_db);
    g_db = nullptr;
}

void openDb() {
    closeDb();
    std::string path = kz::path(kSettingsDb);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        // parameter has no declared type, so SQLite keeps the kind it is given: the text "3" stays
        // a text, the number 3 a number. The primary key on name is what lets storeSetting replace
        // a row.
        rc = sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS config (name TEXT PRIMARY KEY NOT NULL, parameter)",
                          nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        KZ_LOGW(kTag, "settings database %s not usable (%s): changes are not kept", path.c_str(),
                db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // A failed open can still leave a handle to close, and the message above had to be read
        // from it first.
        sqlite3_close_v2(db);
        return;
    }
    g_db = db;
}

// The stored settings over those in the table.
void loadStored() {
    if (!g_db)
        return;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(g_db, "SELECT name, parameter FROM config", -1, &st, nullptr) != SQLITE_OK) {
        KZ_LOGE(kTag, "settings database: %s", sqlite3_errmsg(g_db));
        return;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const char *name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        if (!name)
            continue;
        // The type is asked for before the value is read, since sqlite3_column_text may convert
        // the column.
        switch (sqlite3_column_type(st, 1)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: MdConfigPeer_SetNumber(name, sqlite3_column_double(st, 1)); break;
        case SQLITE_NULL: MdConfigPeer_SetNull(name); break;
        default: MdConfigPeer_SetText(name, reinterpret_cast<const char *>(sqlite3_column_text(st, 1))); break;
        }
    }
    // The loop ends at SQLITE_DONE or at an error; settings read before an error stay in the
    // table.
    if (rc != SQLITE_DONE)
        KZ_LOGE(kTag, "settings database: %s", sqlite3_errmsg(g_db));
    sqlite3_finalize(st);
}

// Stores one setting: a text, or a number when `text` is null.
void storeSetting(const char *name, const char *text, double number) {
    if (!g_db)
        return;
    sqlite3_stmt *st = nullptr;
    // Name and value are bound, not pasted into the SQL, so a name such as it's needs no quoting.
    int rc = sqlite3_prepare_v2(g_db, "INSERT OR REPLACE INTO config (name, parameter) VALUES (?1, ?2)", -1, &st,
                                nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        if (text)
            sqlite3_bind_text(st, 2, text, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_double(st, 2, number);
        rc = sqlite3_step(st);
    }
    // rc holds either the failed prepare or the result of the step, so one check covers both.
    if (rc != SQLITE_DONE)
        KZ_LOGE(kTag, "cannot store %s: %s", name, sqlite3_errmsg(g_db));
    sqlite3_finalize(st);
}

void forgetStored() {
    if (g_db && sqlite3_exec(g_db, "DELETE FROM config", nullptr, nullptr, nullptr) != SQLITE_OK)
        KZ_LOGE(kTag, "cannot empty the settings database: %s", sqlite3_errmsg(g_db));
}

void loadSettingsFile() {
    const char *path = getenv("KZ_MD_CONFIG_SETTINGS");
    if (!path || !*path)
        return;
    FILE *fp = fopen(path, "rbe");
    if (!fp)
        return;
    std::string text;
    char buf[4096];
    size_t n;
    // Stops at 1 MiB: after 256 full blocks of 4096 bytes, the next block is read but not added.
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0 && text.size() < (1u << 20))
        text.append(buf, n);
    fclose(fp);
    cJSON *root = cJSON_Parse(text.c_str());
    // For text that does not parse, or a root that is no object, obj is null and the loop has
    // nothing to walk.
    cJSON *obj = cJSON_IsObject(root) ? root : nullptr;
    cJSON *it;
    cJSON_ArrayForEach(it, obj) {
        if (!it->string)
            continue;
        if (cJSON_IsString(it) && it->valuestring)
            MdConfigPeer_SetText(it->string, it->valuestring);
        else if (cJSON_IsNumber(it))
            MdConfigPeer_SetNumber(it->string, it->valuedouble);
        else if (cJSON_IsBool(it))
            MdConfigPeer_SetBool(it->string, cJSON_IsTrue(it));
        else if (cJSON_IsNull(it))
            MdConfigPeer_SetNull(it->string);
    }
    cJSON_Delete(root);
}

// Set by init and cleared by uninit; while it is null, messages are handled but nothing is sent.
ModuleSendFn g_send = nullptr;

// A setting record {"name": n, "parameter": v} stored as the module keeps it.
void storeRecord(const char *text) {
    cJSON *o = cJSON_Parse(text);
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(o, "name");
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "parameter");
    if (cJSON_IsString(n) && n->valuestring) {
        if (cJSON_IsString(v) && v->valuestring) {
            // Memory first, then the database, so the new value is answered even when it cannot be
            // kept. A parameter that is neither text nor number changes nothing.
            MdConfigPeer_SetText(n->valuestring, v->valuestring);
            storeSetting(n->valuestring, v->valuestring, 0);
        } else if (cJSON_IsNumber(v)) {
            MdConfigPeer_SetNumber(n->valuestring, v->valuedouble);
            storeSetting(n->valuestring, nullptr, v->valuedouble);
        }
    }
    cJSON_Delete(o);
}

int moduleInit(ModuleSendFn send) {
    g_send = send;
    // Later steps write over earlier ones: "Video resolution" is "0" by default, "2" if the file
    // says so, and "1" if that was stored. The sink is added last, so the first bus request finds
    // a full table.
    MdConfigPeer_LoadDefaults();
    loadSettingsFile();
    openDb();
    loadStored();
    return MdConfigPeer_Start();
}

int moduleMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack) {
    (void)ack;
    // payloads are texts; the queue keeps a zero after each
    std::string text = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    KZ_LOGI("md_config", "receive message: %u from: %s, len: %d, payload: %.1024s", id, src ? src : "", len,
            text.c_str());
    switch (id) {
    case 101:
    case 107: {
        char *reply = MdConfigPeer_Answer(text.c_str());
        // The answer's id is the request's plus one: 101 gives 102, 107 gives 108. Without a send
        // function or a sender name the reply is just freed.
        if (reply && g_send && src && *src)
            g_send("md_config", src, id + 1, reply, int(strlen(reply)));
        free(reply);
        break;
    }
    case 103: storeRecord(text.c_str()); break;
    case 105:
        // The rows must go too, or the next init would load them back over the defaults. The table
        // is cleared as well, because loading the defaults leaves other names in place.
        forgetStored();
        MdConfigPeer_Remove(nullptr);
        MdConfigPeer_LoadDefaults();
        loadSettingsFile();
        // The reset is confirmed with its own id, 105, and no payload, unlike the queries above.
        if (g_send && src && *src)
            g_send("md_config", src, 105, nullptr, 0);
        break;
    default: break;
    }
    return 0;
}

int moduleUninit(void) {
    g_send = nullptr;
    MdConfigPeer_Stop();
    closeDb();
    // what init filled goes with the module
    Peer &p = peer();
    std::lock_guard<std::mutex> g(p.mu);
    // Swapping with an empty object gives the memory back at once; clear() could keep the string's
    // buffer.
    std::map<std::string, Value>().swap(p.table);
    std::string().swap(p.last);
    return 0;
}

ModuleInterface g_module = {moduleInit, moduleMsg, moduleUninit};

} // namespace

extern "C" KZ_API ModuleInterface *get_module(void) { return &g_module; }
