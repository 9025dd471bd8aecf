/*
 * Lumivane: the interface between the program and its source-driver plug-ins.
 *
 * A plug-in is a shared library that exports one entry by name, GetLibInfo, returning its
 * information record. The host reaches every operation through the pointers in that record; the
 * plug-in also exports the operations under their LMVNDEV_ names. Everything here crosses a
 * boundary between separately built libraries: the record's field order, types and values are
 * fixed, and it is laid out in the platform's native 64-bit C layout (checked below).
 *
 * Plain C, so that a plug-in built elsewhere with this header loads as well as ours.
 *
 * What the host promises and what it expects in return:
 *
 * The record. The host calls GetLibInfo once when it loads the library, copies the record and
 * checks the copy; from then on it never reads the record again, so a plug-in may rewrite it (the
 * next load, after Reconfigure, reads it anew). A record is refused as a whole when its magic or
 * version is wrong, its name is null or longer than LMVNDEV_MAX_NAME, it has no channel or more
 * than the host takes, a channel has fewer than 2 or more than LMVNDEV_MAX_POINTS points or fewer
 * than 1 bit, it sets a flag bit not defined here, or one of the nine required operations is null.
 *
 * Calls. The host makes every call from its window thread, one at a time, and never from inside
 * the callback. The interface is synchronous: a call that does not return holds the program. At
 * the program's end only, the host makes its last Stop (for a running acquisition) and Done from a
 * thread of its own and gives them 5 seconds; a plug-in that has not returned by then is named to
 * the user and left as it is, and the program ends. So these last calls must not depend on the
 * window thread's event loop.
 *
 * The callback and its user value. Start hands the plug-in a callback and a user value. Both stay
 * valid from that Start until the plug-in's Done has returned, for that acquisition and for any
 * later one, whatever value a later Start hands over; after Done returns they must not be used.
 * The callback may be called from any thread of the plug-in's, or from the caller's thread inside
 * Start, GetStatus or Stop. Stop must not return while a thread of the plug-in may still report
 * for the acquisition it stopped, and Done must not return while any thread of the plug-in may
 * still call the callback. The host's callback returns quickly for every event except
 * LMVNDEV_EVENT_SYNC, which may hold the calling thread at the start barrier until every device
 * started together has reached its synchronisation point or the host stops the acquisition; it
 * never holds the host's window thread, nor a thread inside one of the host's calls. A plug-in
 * that reports LMVNDEV_EVENT_SYNC only from inside Start sets LMVNDEV_FLAG_NO_SYNC_WAIT. Inside
 * GetStatus a plug-in must not wait for a thread of its own that may be held at the barrier; Stop,
 * Done and the next Start release it before they are called.
 *
 * The library. The host keeps a loaded plug-in's library mapped until the program ends, also
 * after Done and after the plug-in was removed from the list; loading the same file again uses the
 * same mapping, with the plug-in's static data as Done left it.
 *
 * The settings a plug-in stores (optional). A plug-in that stores settings in files may also
 * export the two functions below; the host looks them up by name when it loads the library and
 * does without them where they are missing, so a plug-in without them loads and works as before.
 * The host calls them from its window thread, one call at a time as every other call, never while
 * another call of the plug-in's is under way:
 *  - LMVNDEV_GetStoreFailure, after each of its calls that may store settings (Init, Reset,
 *    SetupDialog, Start, Stop, GetStatus, Reconfigure, Done) and after GetLibInfo, until it
 *    answers 0: a failed store not told yet, one each call, for the host to tell the user as it
 *    tells a failed store of its own. It copies the file's name and the system's reason into the
 *    buffers (each cut to fit its size and ended with a NUL) and answers 1. A plug-in tells a
 *    file's failure once while the stores of that file fail, and again after one succeeded. It
 *    keeps what it could not store and stores it at its next store of that file, at Done at the
 *    latest.
 *  - LMVNDEV_SettingsUnstored, after Done has returned: 1 when the plug-in holds settings that no
 *    store put on disk, which Done was the last chance for; the host counts them as lost.
 */
#ifndef LUMIVANE_H
#define LUMIVANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LMVNDEV_MAGIC 0xFBCD0001u

/* Longest device name a record may carry (without its terminating NUL). */
#define LMVNDEV_MAX_NAME 125

/* Most samples a channel may promise. */
#define LMVNDEV_MAX_POINTS (1 << 24)

/* Flags of the record. */
#define LMVNDEV_FLAG_RECONFIGURABLE 0x00000001u /* the plug-in offers Reconfigure (version 2 and up) */
#define LMVNDEV_FLAG_NO_SYNC_WAIT 0x00000002u   /* the host does not hold the plug-in at the start barrier */

/* Status byte returned by the operations. 0 ready, 1 running, 255 not initialised, others errors. */
typedef uint8_t LmvnDevStatus;
enum {
    LMVNDEV_STATUS_OK = 0,
    LMVNDEV_STATUS_BUSY = 1,
    LMVNDEV_STATUS_NOT_INSTALLED = 2,
    LMVNDEV_STATUS_BAD_RESPONSE = 3,
    LMVNDEV_STATUS_NOT_RESPONDING = 4,
    LMVNDEV_STATUS_ACCESS_DENIED = 5,
    LMVNDEV_STATUS_INVALID_PARAMS = 6,
    LMVNDEV_STATUS_INVALID_DRIVER = 7,
    LMVNDEV_STATUS_INIT_FAILED = 8,
    LMVNDEV_STATUS_OUT_OF_MEMORY = 9,
    LMVNDEV_STATUS_CONFIG_CHANGED = 10,
    LMVNDEV_STATUS_NOT_INITIALIZED = 255
};

/* Events a plug-in reports through the acquisition callback. Any other code counts as failed. */
enum {
    LMVNDEV_EVENT_FAILED = 0,
    LMVNDEV_EVENT_SYNC = 1,    /* all set up, about to acquire: the start barrier */
    LMVNDEV_EVENT_DONE = 2,    /* data can be fetched */
    LMVNDEV_EVENT_STOPPED = 3  /* the acquisition was stopped by Stop */
};

/* The acquisition callback: event code and the user value given to Start, exactly as received.
 * The host's answers 1; plug-ins ignore the answer. Valid until Done returns (see above). */
typedef int (*LMVNDEV_Callback)(int event, void* user);

/* The eleven operations. The parent handed to SetupDialog is the host's parent QWidget*. */
typedef LmvnDevStatus (*LMVNDEV_InitProc)(const char* profileFile, const char* section);
typedef void (*LMVNDEV_DoneProc)(void);
typedef LmvnDevStatus (*LMVNDEV_ResetProc)(void);
typedef LmvnDevStatus (*LMVNDEV_SetupDialogProc)(void* parent);
typedef LmvnDevStatus (*LMVNDEV_GetStatusProc)(void);
typedef const char* (*LMVNDEV_GetErrorMsgProc)(int code);
typedef LmvnDevStatus (*LMVNDEV_StartProc)(LMVNDEV_Callback callback, void* user);
typedef LmvnDevStatus (*LMVNDEV_StopProc)(void);
typedef int (*LMVNDEV_GetChannelDataProc)(int channel, double* buffer);
typedef const char* (*LMVNDEV_GetHintMsgProc)(int code);
typedef int (*LMVNDEV_ReconfigureProc)(void);

/* The information record, in the plug-in's static storage. The host copies it once at load and
 * never writes through it. */
typedef struct LibInfo {
    uint32_t magic;            /* LMVNDEV_MAGIC */
    uint32_t version;          /* interface version: 2 for ours; hosts accept 1 and up */
    const char* name;          /* NUL-terminated device name, at most LMVNDEV_MAX_NAME characters */
    int32_t channels;          /* channel count, at least 1 */
    const int32_t* points;     /* samples per channel, each 2 to LMVNDEV_MAX_POINTS */
    const int32_t* bits;       /* bits per sample of each channel, each at least 1 */
    uint32_t flags;            /* LMVNDEV_FLAG_ bits; any other bit makes the host refuse the record */
    LMVNDEV_InitProc Init;
    LMVNDEV_DoneProc Done;
    LMVNDEV_ResetProc Reset;
    LMVNDEV_SetupDialogProc SetupDialog;
    LMVNDEV_GetStatusProc GetStatus;
    LMVNDEV_GetErrorMsgProc GetErrorMsg;
    LMVNDEV_StartProc Start;
    LMVNDEV_StopProc Stop;
    LMVNDEV_GetChannelDataProc GetChannelData;
    LMVNDEV_GetHintMsgProc GetHintMsg;   /* may be null */
    LMVNDEV_ReconfigureProc Reconfigure; /* may be null */
} LibInfo;

typedef LibInfo* (*LMVNDEV_GetLibInfoProc)(void);

#define LMVNDEV_ENTRY_NAME "GetLibInfo"

/* The optional exports about stored settings (see above), and their names. */
typedef int (*LMVNDEV_GetStoreFailureProc)(char* file, size_t fileSize, char* reason, size_t reasonSize);
typedef int (*LMVNDEV_SettingsUnstoredProc)(void);
#define LMVNDEV_GET_STORE_FAILURE_NAME "LMVNDEV_GetStoreFailure"
#define LMVNDEV_SETTINGS_UNSTORED_NAME "LMVNDEV_SettingsUnstored"

#if defined(__cplusplus)
#define LMVNDEV_STATIC_ASSERT static_assert
#else
#define LMVNDEV_STATIC_ASSERT _Static_assert
#endif

/* The native 64-bit layout: the same fields in the same order, pointers 8 bytes wide. */
LMVNDEV_STATIC_ASSERT(sizeof(void*) == 8, "Lumivane records are laid out for 64-bit pointers");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, magic) == 0, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, version) == 4, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, name) == 8, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, channels) == 16, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, points) == 24, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, bits) == 32, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, flags) == 40, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, Init) == 48, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, Done) == 56, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, Reset) == 64, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, SetupDialog) == 72, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, GetStatus) == 80, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, GetErrorMsg) == 88, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, Start) == 96, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, Stop) == 104, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, GetChannelData) == 112, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, GetHintMsg) == 120, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(offsetof(LibInfo, Reconfigure) == 128, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(sizeof(LibInfo) == 136, "LibInfo layout");
LMVNDEV_STATIC_ASSERT(sizeof(LmvnDevStatus) == 1, "status is one unsigned byte");

/* The fixed error and hint texts of the status codes. Code 255 is each plug-in's own; these give
 * the texts of the unknown code for it, so a plug-in answers its own texts for 255 first. The code
 * is taken modulo 256. */
static inline const char* LMVNDEV_StandardErrorText(int code)
{
    switch ((unsigned)code & 0xFFu) {
    case 0: return "OK";
    case 1: return "Devise is busy.";
    case 2: return "Hardware is not installed.";
    case 3: return "Invalid responcse from hardware.";
    case 4: return "Hardware is not responding.";
    case 5: return "Access denied.";
    case 6: return "Invalid parameters.";
    case 7: return "Invalid driver.";
    case 8: return "Initialization failed.";
    case 9: return "Out of memory.";
    case 10: return "Hardware configuration changed.";
    default: return "Unknown device status.";
    }
}

static inline const char* LMVNDEV_StandardHintText(int code)
{
    switch ((unsigned)code & 0xFFu) {
    case 0: return "";
    case 1: return "Internal error. Ask driver developer support.";
    case 2: return "Install hardware and restart the program.";
    case 3: return "Try to RESET driver. Ask hardware vendor support \nif this error will appear again.";
    case 4: return "Check that hardware is properly installed and \npowered. Try to RESET driver. Ask hardware vendor \nsupport if this error will appear again.";
    case 5: return "Check that no other application run using this device. \nTry to RESET driver after closing such applications.";
    case 6: return "Ask software developer support.";
    case 7: return "Ask software developer support.";
    case 8: return "Try to close some other applications and RESET driver.";
    case 9: return "Try to close some other applications and RESET driver.";
    case 10: return "Restore original hardware configuration and RESET driver. \nOr use RECONFIGURE command to setup new configuration.";
    default: return "Internal error. Ask driver developer support.";
    }
}

/* What a plug-in exports. */
#define LMVNDEV_EXPORT __attribute__((visibility("default")))

LMVNDEV_EXPORT LibInfo* GetLibInfo(void);
LMVNDEV_EXPORT LmvnDevStatus LMVNDEV_Init(const char* profileFile, const char* section);
LMVNDEV_EXPORT void LMVNDEV_Done(void);
LMVNDEV_EXPORT LmvnDevStatus LMVNDEV_Reset(void);
LMVNDEV_EXPORT LmvnDevStatus LMVNDEV_SetupDialog(void* parent);
LMVNDEV_EXPORT LmvnDevStatus LMVNDEV_GetStatus(void);
LMVNDEV_EXPORT const char* LMVNDEV_GetErrorMsg(int code);
LMVNDEV_EXPORT LmvnDevStatus LMVNDEV_Start(LMVNDEV_Callback callback, void* user);
LMVNDEV_EXPORT LmvnDevStatus LMVNDEV_Stop(void);
LMVNDEV_EXPORT int LMVNDEV_GetChannelData(int channel, double* buffer);
LMVNDEV_EXPORT const char* LMVNDEV_GetHintMsg(int code);
LMVNDEV_EXPORT int LMVNDEV_Reconfigure(void);
/* Optional. */
LMVNDEV_EXPORT int LMVNDEV_GetStoreFailure(char* file, size_t fileSize, char* reason, size_t reasonSize);
LMVNDEV_EXPORT int LMVNDEV_SettingsUnstored(void);

#ifdef __cplusplus
}
#endif

#endif /* LUMIVANE_H */
