#ifndef CAMLINK_CAMLINK_H
#define CAMLINK_CAMLINK_H
/*
 * camlink: the camera library. Drives up to three USB CCD cameras (and cameras shared by a remote
 * camera server) for a host such as the camera source-driver plug-in.
 *
 * Plain C exports in three families that take a camera index 0..2:
 *   CCD_     what hosts call; each forwards to the remote twin for a slot served by a remote
 *            camera server and to the USB twin otherwise;
 *   CCDUSB_  the local USB cameras;
 *   CCDDCOM_ the remote cameras.
 * Every export returns a one-byte Boolean (1 success, 0 failure) unless said otherwise. An index
 * outside 0..2 gives 0 and changes nothing. Texts are 8-bit, zero-terminated.
 *
 * Records are little-endian, packed as declared (every field is 32 bits wide), and copied whole by
 * hosts; the static assertions below keep the layout fixed.
 *
 * Back end: when the environment variable CAMLINK_EMULATE names an emulator description file at
 * the moment the library is loaded, every USB request goes to emulated cameras described there
 * (see README.md); otherwise to the real devices through libusb-1.0.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CAMLINK_API __attribute__((visibility("default")))
#else
#define CAMLINK_API
#endif

/* One-byte Boolean result of every export. */
typedef uint8_t CCDBool;

/* Measurement states reported by GetMeasureStatus. A measurement that failed (a request or a
 * read went wrong, the stream stopped delivering) ends in CCD_STATE_FAILED, which stays until
 * CameraReset makes the camera ready again. */
#define CCD_STATE_RUNNING 1
#define CCD_STATE_READY 3
#define CCD_STATE_FAILED 4

/* Number of camera slots. */
#define CCD_MAX_CAMERAS 3
/* Strips per camera. */
#define CCD_MAX_STRIPS 8

/* Identifiers of SetParameter / GetParameter (the value is always a float). */
#define CCD_PARAM_ADC_BITS 1
#define CCD_PARAM_CLOCK 2
#define CCD_PARAM_PIXELS 3
#define CCD_PARAM_SCANS 4
#define CCD_PARAM_EXPOSURE 5
#define CCD_PARAM_SYNC_MODE 6
#define CCD_PARAM_WIDTH 7
#define CCD_PARAM_HEIGHT 8
#define CCD_PARAM_FLAG 9
#define CCD_PARAM_AREA_MODE 10
#define CCD_PARAM_STRIP_COUNT 11
#define CCD_PARAM_HIGH_SENSITIVITY 14
#define CCD_PARAM_CAPABILITIES 15
#define CCD_PARAM_PRESCAN_WAIT 16
#define CCD_PARAM_SHORT_INTEGRATION 17

/* Capability bits of CCDExtendParameters.Capabilities that hosts and the library test. */
#define CCD_CAP_HIGH_SENSITIVITY 0x20u
#define CCD_CAP_PRESCAN_WAIT 0x200u
#define CCD_CAP_SHORT_INTEGRATION 0x400u
#define CCD_CAP_CLOCK 0x800u
#define CCD_CAP_CONTINUOUS 0x2000u

/*
 * CameraId: exactly 31 characters read from the camera (string descriptor 3). Fixed-width
 * decimal fields at these 1-based character positions:
 *   8-9 AdcBits, 14-18 Clock in kHz, 20-22 SensorIndex (1..25), 24-25 ControllerType (1..6),
 *   27-31 serial number.
 * The other characters are not interpreted. Example: "TVCCAM-12-CLK00500-001-02-00412".
 */
#define CCD_ID_LENGTH 31
#define CCD_ID_ADC_BITS_POS 8
#define CCD_ID_ADC_BITS_LEN 2
#define CCD_ID_CLOCK_POS 14
#define CCD_ID_CLOCK_LEN 5
#define CCD_ID_SENSOR_POS 20
#define CCD_ID_SENSOR_LEN 3
#define CCD_ID_CONTROLLER_POS 24
#define CCD_ID_CONTROLLER_LEN 2
#define CCD_ID_SERIAL_POS 27
#define CCD_ID_SERIAL_LEN 5

/* The short parameter block: six 32-bit signed integers. */
typedef struct CCDParameters {
    int32_t AdcBits;  /* ADC resolution in bits */
    int32_t Clock;    /* readout clock in kHz */
    int32_t Pixels;   /* active pixels per line */
    int32_t Scans;    /* scans per measurement */
    int32_t Exposure; /* exposure in whole milliseconds */
    int32_t SyncMode; /* synchronisation mode: 1, 2, 4, 8 (and 16, 32 on newer controllers) */
} CCDParameters;

/* One strip of an area sensor: inclusive columns and rows of the active area, from 0. */
typedef struct CCDStrip {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
} CCDStrip;

/* The camera record: 55 consecutive 32-bit fields, numbered 0..54 in the comments. */
typedef struct CCDExtendParameters {
    uint32_t AdcBits;          /* 0  ADC bits */
    int32_t Clock;             /* 1  readout clock in kHz */
    int32_t Pixels;            /* 2  active pixels per line */
    int32_t Rows;              /* 3  rows of the sensor */
    uint32_t Reserved4;        /* 4  kept, not interpreted */
    uint32_t Reserved5;        /* 5  kept, not interpreted */
    int32_t Scans;             /* 6  scans per measurement */
    float PrescanWait;         /* 7  seconds before the scans in synchronisation mode 8 */
    float Exposure;            /* 8  exposure in ms, always a quantised value */
    uint32_t Reserved9;        /* 9  kept, not interpreted */
    uint32_t SyncMode;         /* 10 synchronisation mode */
    uint8_t Flag;              /* 11 a Boolean in a 32-bit field */
    uint8_t FlagPad[3];
    uint32_t AreaMode;         /* 12 0 or 2 full frame, 3 strips, 4 continuous double-buffered */
    int32_t StripCount;        /* 13 0..8 */
    CCDStrip Strips[CCD_MAX_STRIPS]; /* 14..45 */
    int32_t Reserved46;        /* 46 kept, not interpreted */
    uint32_t HighSensitivity;  /* 47 */
    uint32_t Capabilities;     /* 48 capability mask of the controller type and sensor */
    float ShortIntegration;    /* 49 ms, not above the exposure minimum */
    uint32_t Reserved50;       /* 50..54 kept, not interpreted */
    uint32_t Reserved51;
    uint32_t Reserved52;
    uint32_t Reserved53;
    uint32_t Reserved54;
} CCDExtendParameters;

/* Called by the library (from a thread of its own) when a continuous-mode measurement is done. */
typedef void (*CCDCompletionCallback)(void);

/* ---- generic family: what hosts call ---------------------------------------------------- */

/* Finds and identifies the cameras (always through CCDUSB_Init); count := cameras found.
 * appWindow is accepted for compatibility and never used for a dialog: the library shows none. */
CAMLINK_API CCDBool CCD_Init(void* appWindow, void* remoteInit, int32_t* count);
CAMLINK_API CCDBool CCD_HitTest(int32_t index);
CAMLINK_API CCDBool CCD_CameraReset(int32_t index);
CAMLINK_API CCDBool CCD_SetParameters(int32_t index, CCDParameters* params);
CAMLINK_API CCDBool CCD_SetExtendParameters(int32_t index, CCDExtendParameters* params);
CAMLINK_API CCDBool CCD_GetParameters(int32_t index, CCDParameters* params);
CAMLINK_API CCDBool CCD_GetExtendParameters(int32_t index, CCDExtendParameters* params);
CAMLINK_API CCDBool CCD_SetParameter(int32_t index, int32_t id, float value);
CAMLINK_API CCDBool CCD_GetParameter(int32_t index, int32_t id, float* value);
CAMLINK_API CCDBool CCD_InitMeasuring(int32_t index);
/* buffer receives Scans x Pixels x Rows Int32 values of every measurement; the caller keeps it
 * alive until the next InitMeasuring of this camera. */
CAMLINK_API CCDBool CCD_InitMeasuringData(int32_t index, int32_t* buffer);
CAMLINK_API CCDBool CCD_InitMeasuringCallBack(int32_t index, CCDCompletionCallback callback);
CAMLINK_API CCDBool CCD_StartWaitMeasuring(int32_t index);
CAMLINK_API CCDBool CCD_StartMeasuring(int32_t index);
CAMLINK_API CCDBool CCD_GetMeasureStatus(int32_t index, int32_t* state);
CAMLINK_API CCDBool CCD_GetData(int32_t index, int32_t* buffer);
CAMLINK_API CCDBool CCD_GetDataWord(int32_t index, uint16_t* buffer);
CAMLINK_API CCDBool CCD_GetDataByte(int32_t index, uint8_t* buffer);
/* Gives back the memory of the last measurement's samples now rather than with the next
 * InitMeasuring, for a host that took them in its result buffer and asks for them no more: GetData
 * then returns False, the result buffer is forgotten (nothing writes to it afterwards), and the
 * next measurement needs InitMeasuring or InitMeasuringData first. False while a measurement
 * runs, for a remote slot and in the continuous mode, which keeps no such frame. */
CAMLINK_API CCDBool CCD_ReleaseData(int32_t index);
/* text := the slot's CameraId (empty when the slot is free). The text belongs to the library and
 * stays valid until the next Init; copy it. */
CAMLINK_API CCDBool CCD_GetSerialNum(int32_t index, const char** text);
/* index := the present, ready camera whose CameraId equals id exactly. */
CAMLINK_API CCDBool CCD_GetID(const char* id, int32_t* index);
CAMLINK_API CCDBool CCD_ClearStrips(int32_t index);
CAMLINK_API CCDBool CCD_AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom);
CAMLINK_API CCDBool CCD_DeleteStrip(int32_t index, int32_t strip);
/* The library's notices (a missing calibration file, a firmware file that could not be used...)
 * since the last Init, one per line, copied into text (at most size - 1 bytes and a terminating
 * zero). True when there is at least one. */
CAMLINK_API CCDBool CCD_GetLastMessage(char* text, int32_t size);
/* remote := whether slot `index` is served by a camera server on another computer (such a slot
 * is measured only with StartWaitMeasuring). */
CAMLINK_API CCDBool CCD_IsRemote(int32_t index, CCDBool* remote);

/* ---- USB family ----------------------------------------------------------------------- */

CAMLINK_API CCDBool CCDUSB_Init(void* appWindow, void* remoteInit, int32_t* count);
CAMLINK_API CCDBool CCDUSB_HitTest(int32_t index);
CAMLINK_API CCDBool CCDUSB_CameraReset(int32_t index);
CAMLINK_API CCDBool CCDUSB_SetParameters(int32_t index, CCDParameters* params);
CAMLINK_API CCDBool CCDUSB_SetExtendParameters(int32_t index, CCDExtendParameters* params);
CAMLINK_API CCDBool CCDUSB_GetParameters(int32_t index, CCDParameters* params);
CAMLINK_API CCDBool CCDUSB_GetExtendParameters(int32_t index, CCDExtendParameters* params);
CAMLINK_API CCDBool CCDUSB_SetParameter(int32_t index, int32_t id, float value);
CAMLINK_API CCDBool CCDUSB_GetParameter(int32_t index, int32_t id, float* value);
CAMLINK_API CCDBool CCDUSB_InitMeasuring(int32_t index);
CAMLINK_API CCDBool CCDUSB_InitMeasuringData(int32_t index, int32_t* buffer);
CAMLINK_API CCDBool CCDUSB_StartWaitMeasuring(int32_t index);
CAMLINK_API CCDBool CCDUSB_StartMeasuring(int32_t index);
CAMLINK_API CCDBool CCDUSB_GetMeasureStatus(int32_t index, int32_t* state);
CAMLINK_API CCDBool CCDUSB_GetData(int32_t index, int32_t* buffer);
CAMLINK_API CCDBool CCDUSB_GetSerialNum(int32_t index, const char** text);
CAMLINK_API CCDBool CCDUSB_GetID(const char* id, int32_t* index);
CAMLINK_API CCDBool CCDUSB_ClearStrips(int32_t index);
CAMLINK_API CCDBool CCDUSB_AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom);
CAMLINK_API CCDBool CCDUSB_DeleteStrip(int32_t index, int32_t strip);
CAMLINK_API CCDBool CCDUSB_GetISONPacketsRead(int32_t index, int32_t* count);
/* The auxiliary I/O device: output pin 3 or 4 on (or all pins off), a synchronisation pulse. */
CAMLINK_API CCDBool CCDUSB_SetPIN3(CCDBool on);
CAMLINK_API CCDBool CCDUSB_SetPIN4(CCDBool on);
CAMLINK_API CCDBool CCDUSB_SynchPIN(void);

/* ---- remote family -------------------------------------------------------------------- */

CAMLINK_API CCDBool CCDDCOM_Init(void* ignored, int32_t value, int32_t* index);
CAMLINK_API CCDBool CCDDCOM_HitTest(int32_t index);
CAMLINK_API CCDBool CCDDCOM_CameraReset(int32_t index);
CAMLINK_API CCDBool CCDDCOM_SetParameters(int32_t index, CCDParameters* params);
CAMLINK_API CCDBool CCDDCOM_SetExtendParameters(int32_t index, CCDExtendParameters* params);
CAMLINK_API CCDBool CCDDCOM_GetParameters(int32_t index, CCDParameters* params);
CAMLINK_API CCDBool CCDDCOM_GetExtendParameters(int32_t index, CCDExtendParameters* params);
CAMLINK_API CCDBool CCDDCOM_SetParameter(int32_t index, int32_t id, float value);
CAMLINK_API CCDBool CCDDCOM_GetParameter(int32_t index, int32_t id, float* value);
CAMLINK_API CCDBool CCDDCOM_InitMeasuring(int32_t index);
CAMLINK_API CCDBool CCDDCOM_InitMeasuringData(int32_t index, int32_t* buffer);
CAMLINK_API CCDBool CCDDCOM_StartWaitMeasuring(int32_t index);
CAMLINK_API CCDBool CCDDCOM_StartMeasuring(int32_t index);
CAMLINK_API CCDBool CCDDCOM_GetMeasureStatus(int32_t index, int32_t* state);
CAMLINK_API CCDBool CCDDCOM_GetData(int32_t index, int32_t* buffer);
CAMLINK_API CCDBool CCDDCOM_GetSerialNum(int32_t index, const char** text);
CAMLINK_API CCDBool CCDDCOM_GetID(const char* id, int32_t* index);
CAMLINK_API CCDBool CCDDCOM_ClearStrips(int32_t index);
CAMLINK_API CCDBool CCDDCOM_AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom);
CAMLINK_API CCDBool CCDDCOM_DeleteStrip(int32_t index, int32_t strip);
/* slot 0..11: the machine ("host[:port]") whose camera server serves camera slot `slot` at the
 * next Init; "LOCALHOST" (the default) means a local USB camera. An empty name is refused. */
CAMLINK_API CCDBool CCDDCOM_SetDCOMRemoteName(int32_t slot, const char* name);
/* Releases the connections to the remote servers. Callers must not rely on its result. */
CAMLINK_API CCDBool CCDDCOM_DisconectDCOM(int32_t ignored);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(CCDBool) == 1, "one-byte Boolean");
static_assert(sizeof(CCDParameters) == 6 * 4, "CCDParameters is six 32-bit fields");
static_assert(sizeof(CCDStrip) == 4 * 4, "CCDStrip is four 32-bit fields");
static_assert(sizeof(CCDExtendParameters) == 55 * 4, "CCDExtendParameters is 55 32-bit fields");
static_assert(__builtin_offsetof(CCDExtendParameters, Flag) == 11 * 4, "Flag is field 11");
static_assert(__builtin_offsetof(CCDExtendParameters, AreaMode) == 12 * 4, "AreaMode is field 12");
static_assert(__builtin_offsetof(CCDExtendParameters, Strips) == 14 * 4, "Strips start at field 14");
static_assert(__builtin_offsetof(CCDExtendParameters, Reserved46) == 46 * 4, "Reserved46 is field 46");
static_assert(__builtin_offsetof(CCDExtendParameters, ShortIntegration) == 49 * 4, "ShortIntegration is field 49");
#else
_Static_assert(sizeof(CCDExtendParameters) == 55 * 4, "CCDExtendParameters is 55 32-bit fields");
#endif

#endif /* CAMLINK_CAMLINK_H */
