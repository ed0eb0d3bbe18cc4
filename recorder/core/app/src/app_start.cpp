// Start-up and shutdown of kz_dashcam: initApp / uninitApp, the survey
// responder and the signal handlers.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <thread>

#include <nanomsg/nn.h>
#include <nanomsg/survey.h>

#include "app_util.h"
#include "kz_app.h"
#include "kz_app_internal.h"
#include "kz_common.h"

using kzapp::kTag;

namespace {

constexpr int kSurveyTimeoutMs = 5000;
// How often the responder looks at its run flag while no survey comes.
constexpr int kSurveyPollMs = 100;

std::atomic<int> g_surveyRun{0};
std::thread g_surveyThread;

// The stop signal noted by __sigint and taken by the loop.
std::atomic<int> g_pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

// SA_RESTART makes interrupted blocking calls resume where the system allows it, so a stop is
// noticed when the loop polls takePendingSignal, not through a failed call.
void installHandler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

} // namespace

extern "C" {

// The flag holds one signal: a second one arriving before the loop takes the first replaces it.
void __sigint(int sig)
{
    // Signal context: only note it; the loop logs it and sends the exit.
    g_pendingSignal.store(sig);
}

int takePendingSignal(void)
{
    // Reading and clearing in one step means a signal landing in between is neither lost nor taken
    // twice.
    int sig = g_pendingSignal.exchange(0);
    if (sig) {
        KZ_LOGI(kTag, "got signal %d, kz_dashcam will exit!", sig);
        sendMessage("", "md_all", 0, nullptr, 0);
    }
    return sig;
}

void OnSignFalt(int sig)
{
    // The default action comes back first, so a second fault while logging or printing the stack
    // ends the process instead of re-entering here. After the return, a faulting instruction runs
    // again and ends the process by default; abort() likewise finishes by itself.
    signal(sig, SIG_DFL);
    KZ_LOGE(kTag, "Catch falt error signal: %d.", sig);
    ShowStack(1);
}

void installSignals(void)
{
    installHandler(SIGINT, __sigint);
    installHandler(SIGQUIT, __sigint);
    installHandler(SIGTERM, __sigint);
    installHandler(SIGSEGV, OnSignFalt);
    installHandler(SIGABRT, OnSignFalt);
}

void *daemon_ipc_client(void *arg)
{
    int sock = nn_socket(AF_SP, NN_RESPONDENT);
    if (sock < 0) {
        KZ_LOGE(kTag, "nn_socket");
        return nullptr;
    }
    int timeout = kSurveyTimeoutMs;
    nn_setsockopt(sock, NN_SOL_SOCKET, NN_SNDTIMEO, &timeout, sizeof(timeout));
    nn_setsockopt(sock, NN_SOL_SOCKET, NN_RCVTIMEO, &timeout, sizeof(timeout));
    char url[256];
    // Stays -1 when the address cannot be built, so that case and a failed connect share one exit.
    int endpoint = -1;
    if (kz_ipc_addr(KZ_SURVEY_URL, url, sizeof(url)) == 0)
        endpoint = nn_connect(sock, url);
    if (endpoint < 0) {
        KZ_LOGE(kTag, "nn_connect");
        nn_close(sock);
        return nullptr;
    }
    while (g_surveyRun.load() == 1) {
        struct nn_pollfd pfd;
        pfd.fd = sock;
        pfd.events = NN_POLLIN;
        pfd.revents = 0;
        // The short poll bounds how long surveyStop waits in join: with no survey coming, the run
        // flag is seen again after about 100 ms.
        if (nn_poll(&pfd, 1, kSurveyPollMs) <= 0 || !(pfd.revents & NN_POLLIN))
            continue;
        void *survey = nullptr;
        // NN_MSG has nanomsg allocate the buffer, which must go back through nn_freemsg. The
        // content is not looked at: whatever the survey holds gets the same answer.
        int n = nn_recv(sock, &survey, NN_MSG, NN_DONTWAIT);
        if (n < 0)
            continue;
        nn_freemsg(survey);
        // sizeof counts the closing zero, so "implOk" goes out as 7 bytes.
        if (nn_send(sock, KZ_SURVEY_ANSWER, sizeof(KZ_SURVEY_ANSWER), 0) < 0)
            KZ_LOGE(kTag, "nn_send");
    }
    nn_shutdown(sock, endpoint);
    nn_close(sock);
    return nullptr;
}

int surveyStart(void)
{
    // Assigning over a joinable std::thread would terminate the process. A responder that ended
    // early, say after a failed connect, is still joinable, so surveyStop must come before a new
    // start.
    if (g_surveyThread.joinable())
        return 0;
    // Set before the thread exists; otherwise its loop could read 0 and end at once.
    g_surveyRun.store(1);
    g_surveyThread = std::thread(daemon_ipc_client, nullptr);
    kzapp::nameThread(g_surveyThread.native_handle(), "KZDC-DaemonTrd");
    return 0;
}

void surveyStop(void)
{
    g_surveyRun.store(0);
    if (g_surveyThread.joinable())
        g_surveyThread.join();
}

int checkRtcClock(void)
{
    int year = get_rtc_year();
    if (year >= 124 && year <= 139)
        return 0;
    set_ui_time();
    std::thread t(set_rtc_time, nullptr);
    // The handle is valid only until detach(), hence the naming first; the name is cut to
    // "thread_time_dae".
    kzapp::nameThread(t.native_handle(), "thread_time_daemon");
    t.detach();
    return 1;
}

int initApp(void)
{
    SetAppLogLevel(3);
    SetAppLogTarget(3);
    if (!OpenAppLog("kz_dashcam", 25))
        return -1;
    KZ_LOGW(kTag, "KZDashcam startup ================================");
    Otv_ShareInfo_Open();
    kz_gpio_init();
    OtvPmuSetCap();

    // The queue must stand before the IPC server starts, because ipc_callback_func routes incoming
    // messages like local sends.
    int rc = msgQueueInit(msg_write);
    if (rc < 0) {
        KZ_LOGE(kTag, "------------msg queue init fail------------");
        freeMdList();
        CloseAppLog();
        return rc;
    }
    surveyStart();
    rc = msg_init_server(KZ_PAIR_URL, ipc_callback_func);
    if (rc < 0) {
        KZ_LOGE(kTag, "------------IPC init fail------------");
        // Nothing runs the loop: stop the retries and the responder before
        // the process returns (loaded modules stay as they are).
        surveyStop();
        freeMdList();
        CloseAppLog();
        return rc;
    }
    msg_run();
    KZ_LOGI(kTag, "------------kz_dashcam init over------------");
    return rc;
}

void uninitApp(void)
{
    // Waits for a close thread before the IPC link goes down; the log closes last because the
    // steps between still write to it.
    msgQueueUninit();
    msg_uninit();
    KZ_LOGW(kTag, "KZDashcam stopped ===================");
    surveyStop();
    switch (getSysCloseStatus()) {
    case 2:
        KZ_LOGI(kTag, "system will reboot!!! \n");
        puts("system will reboot!!! ");
        fflush(stdout);
        KZ_AutoReboot();
        break;
    case 1:
        KZ_LOGI(kTag, "system will shutdown!!!\n");
        puts("system will shutdown!!!");
        fflush(stdout);
        KZ_PowerOff();
        break;
    default:
        kz_gpio_uninit();
        break;
    }
    CloseAppLog();
}

} // extern "C"
