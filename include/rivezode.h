/*
 * rivezode.h - the public interface of librivezode, the Internet mail
 * gateway of a LAN post office.
 *
 * Every entry point runs on the caller's thread and returns when its work is
 * done.  Texts are 8-bit, NUL-terminated, in the Windows-1250 code page.
 * Out-parameters (uint32_t *) are set to 0 first thing.  Status texts and
 * progress reach the host through the callbacks of RiveZodeHostWindow; a null
 * host window silences them.
 */
#ifndef RIVEZODE_H
#define RIVEZODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RIVEZODE_API __attribute__((visibility("default")))
#else
#define RIVEZODE_API
#endif

/* The host's window: status texts, progress and event dispatch. */
typedef struct RiveZodeHostWindow {
    uint32_t size; /* sizeof(RiveZodeHostWindow) */
    void *context;
    /* synchronous delivery: wParam 2 with lParam = const char * text (Windows-1250),
       or wParam 0 with lParam = percentage 0..100; message = statusMessage */
    intptr_t (*send)(void *context, uint32_t message, uintptr_t wParam, intptr_t lParam);
    /* dispatch the host's pending events; the host may call RiveZodeInterruption here; may be null */
    void (*pump)(void *context);
    /* modal message box (outgoing message set aside); returns when dismissed; may be null */
    int (*message_box)(void *context, const char *text, const char *caption, uint32_t flags);
} RiveZodeHostWindow;

#define RIVEZODE_STATUS_TEXT 2    /* wParam of a status text */
#define RIVEZODE_STATUS_PERCENT 0 /* wParam of a progress percentage */

/* One message on a POP3 server, as handed to the host in lists. */
#pragma pack(push, 1)
typedef struct POP3MessageEntry {
    uint32_t size;    /* size in bytes as reported by LIST */
    uint32_t number;  /* 1-based number on the server in this session */
    uint16_t flags;   /* RIVEZODE_POP3_* bits */
    char *uidl;       /* the server's unique id, or null */
    char *identity;   /* Message-ID, or "VexMessageHeadersCrc32=XXXXXXXX", or null */
    char *from;       /* decoded From (else Sender), or null */
    char *subject;    /* decoded Subject, or null */
    uint32_t date;    /* packed DOS date (high half) and time (low half), or 0 */
} POP3MessageEntry;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(void *) != 8 || sizeof(POP3MessageEntry) == 46, "POP3MessageEntry layout");
static_assert(sizeof(void *) != 4 || sizeof(POP3MessageEntry) == 30, "POP3MessageEntry layout");
#else
_Static_assert(sizeof(void *) != 8 || sizeof(POP3MessageEntry) == 46, "POP3MessageEntry layout");
_Static_assert(sizeof(void *) != 4 || sizeof(POP3MessageEntry) == 30, "POP3MessageEntry layout");
#endif

#define RIVEZODE_POP3_RETRIEVED 0x0001 /* recorded as fetched (box file or this call) */
#define RIVEZODE_POP3_DELETE 0x0002    /* host: delete from the server */
#define RIVEZODE_POP3_RETRIEVE 0x0004  /* host: retrieve */
#define RIVEZODE_POP3_DELETED 0x0008   /* deleted from the server in this call */

/* Result codes of the POP3 entry points. */
#define RIVEZODE_OK 0
#define RIVEZODE_NO_SYSTEM_FOLDER 1   /* systemFolder is null */
#define RIVEZODE_NO_CONFIGURATION 2   /* the configuration could not be read */
#define RIVEZODE_NO_SOCKETS 3         /* the socket layer is not available */
#define RIVEZODE_LIST_REFUSED 4       /* the server refused STAT, LIST or UIDL */
#define RIVEZODE_INTERRUPTED 5        /* connection lost or interrupted */
#define RIVEZODE_WRITE_FAILED 6       /* a message could not be written */
#define RIVEZODE_BUSY 7               /* the connection was busy */
#define RIVEZODE_RETRIEVAL_REFUSED 8  /* the server refused to deliver a message */
#define RIVEZODE_NO_MEMORY 9          /* memory ran out, or a lock failed with EINVAL */
#define RIVEZODE_SESSION_BASE 10      /* 10 + n: the POP3 session could not be opened */

/* Session codes n of RIVEZODE_SESSION_BASE + n. */
#define RIVEZODE_SESSION_SOCKET 1
#define RIVEZODE_SESSION_HOST_NOT_FOUND 2
#define RIVEZODE_SESSION_SERVICE_NOT_FOUND 3
#define RIVEZODE_SESSION_CONNECT_FAILED 5
#define RIVEZODE_SESSION_NOT_READY 6
#define RIVEZODE_SESSION_LOGIN_REFUSED 7
#define RIVEZODE_SESSION_LOST 9
#define RIVEZODE_SESSION_NO_APOP 11

/*
 * TLS and SMTP login.  Every pop3Server and smtpServer may start with a
 * scheme; a name without one behaves exactly as described above.
 *   "tls://HOST[:PORT]"       TLS from the first byte (POP3 port 995, SMTP 465)
 *   "starttls://HOST[:PORT]"  a plain connection upgraded after the greeting:
 *                             POP3 "STLS" (RFC 2595), SMTP "EHLO" and
 *                             "STARTTLS" (RFC 3207); POP3 port 110, SMTP 587
 * The settings file ($RIVEZODE_CONF, else "rivezode.conf" in the
 * SystemFolder; for the calls without a systemFolder the SystemFolder of
 * the previous call) may hold a section per server name exactly as passed:
 *   [starttls://smtp.example.net:587]
 *   tls = off | tls | starttls      (for a name without a scheme; a scheme wins)
 *   user = NAME                     SMTP login: EHLO and AUTH PLAIN or LOGIN
 *   password_file = PATH            (RFC 4954); the password is the file's first line
 *   ca_file = PEM-FILE              trusted authorities instead of the system's
 *   ca_path = HASHED-FOLDER
 *   allow_plain_auth = yes          the login may go out without TLS
 * Relative paths lie beside the settings file.  The settings file and the
 * password file must not be readable by group or others.  POP3 logins are
 * unchanged (USER/PASS or APOP), inside TLS when asked for.
 *
 * No result code is new.  With n the session code of SESSION_BASE + n
 * (POP3) or of 10 + n (the send entry point):
 *   2 (RIVEZODE_NO_CONFIGURATION)  the settings file is malformed, readable
 *       by others, or named by RIVEZODE_CONF and missing; the SMTP login's
 *       password file cannot be used.  Nothing is fetched or sent.
 *   n = 5 (RIVEZODE_SESSION_CONNECT_FAILED)  the TLS handshake failed, or
 *       the certificate is expired, from an unknown authority or for another
 *       name; the status text says which.  Never a fallback to plain text.
 *   n = 6 (RIVEZODE_SESSION_NOT_READY)  the server does not offer or
 *       refuses STLS / STARTTLS although it was asked for.
 *   n = 9 (RIVEZODE_SESSION_LOST)  the connection failed or was interrupted
 *       during the handshake.
 *   SMTP n = 8 (HELO refused)  the login was refused (wrong password), the
 *       server offers neither PLAIN nor LOGIN, or the login would go out
 *       without TLS and allow_plain_auth is not set.  The queue is kept.
 */

RIVEZODE_API int32_t WEP(int32_t ignored);

RIVEZODE_API int32_t RiveZodePOP3ReceiveMessages(
    const char *systemFolder, const char *localUser, const char *pop3Server,
    const char *pop3User, const char *pop3Password, int32_t useApop,
    int32_t deleteAfterRetrieval, uint32_t *remainingCount, uint32_t *remainingSize,
    RiveZodeHostWindow *hostWindow, void *hostInstance, uint32_t statusMessage);

RIVEZODE_API int32_t RiveZodeSendQueuedDirectInternetMessagesForUser(
    const char *systemFolder, const char *localUser, const char *smtpServer,
    RiveZodeHostWindow *hostWindow, void *hostInstance, uint32_t statusMessage);

RIVEZODE_API int32_t RiveZodePOP3NewMessages(
    uint32_t *newCount, uint32_t *newSize, const char *pop3Server, const char *pop3User,
    const char *pop3Password, int32_t useApop, RiveZodeHostWindow *hostWindow,
    void *hostInstance, uint32_t statusMessage);

RIVEZODE_API int32_t WSAvailable(void);

RIVEZODE_API int32_t InitSocksUse(const char *socksServer, uint32_t socksPort, uint32_t ignored);

RIVEZODE_API int32_t RiveZodePOP3GetListOfMessages(
    POP3MessageEntry *previousList, uint32_t previousCount, uint32_t *newCount,
    uint32_t *newSize, const char *pop3Server, const char *pop3User,
    const char *pop3Password, int32_t useApop, POP3MessageEntry **list, uint32_t *count,
    uint32_t *serverTotalSize, RiveZodeHostWindow *hostWindow, void *hostInstance,
    uint32_t statusMessage);

RIVEZODE_API void RiveZodePOP3FreeListOfMessages(POP3MessageEntry *list, uint32_t count);

RIVEZODE_API int32_t RiveZodePOP3GetOrEraseMessages(
    const char *systemFolder, const char *queueFolder, POP3MessageEntry *markedList,
    uint32_t markedCount, POP3MessageEntry **list, uint32_t *notRetrievedCount,
    uint32_t *notRetrievedSize, uint32_t *serverCount, uint32_t *serverSize,
    const char *localUser, const char *pop3Server, const char *pop3User,
    const char *pop3Password, int32_t useApop, int32_t deleteAfterRetrieval,
    RiveZodeHostWindow *hostWindow, void *hostInstance, uint32_t statusMessage);

RIVEZODE_API void RiveZodeSetDaysToLive(int32_t days);

RIVEZODE_API void RiveZodeInterruption(void);

RIVEZODE_API void RiveZodeResetInterruption(void);

RIVEZODE_API void RiveZodePOP3SetMessageSizeLimit(int32_t limit);

RIVEZODE_API int32_t RiveZodePOP3ReceiveMessages1(
    const char *systemFolder, const char *localUser, const char *pop3Server,
    const char *pop3User, const char *pop3Password, int32_t useApop,
    int32_t deleteAfterRetrieval, uint32_t *remainingCount, uint32_t *remainingSize,
    RiveZodeHostWindow *hostWindow, void *hostInstance, uint32_t statusMessage,
    uint32_t *skippedCount);

#ifdef __cplusplus
}
#endif

#endif /* RIVEZODE_H */
