// Operations not built yet: they fail.
#include "camlink/camlink.h"
extern "C" {
CCDBool CCDUSB_Init(void*, void*, int32_t* count) { if (count) *count = 0; return 0; }
CCDBool CCDUSB_HitTest(int32_t) { return 0; }
CCDBool CCDUSB_CameraReset(int32_t) { return 0; }
CCDBool CCDUSB_SetParameters(int32_t, CCDParameters*) { return 0; }
CCDBool CCDUSB_SetExtendParameters(int32_t, CCDExtendParameters*) { return 0; }
CCDBool CCDUSB_GetParameters(int32_t, CCDParameters*) { return 0; }
CCDBool CCDUSB_GetExtendParameters(int32_t, CCDExtendParameters*) { return 0; }
CCDBool CCDUSB_SetParameter(int32_t, int32_t, float) { return 0; }
CCDBool CCDUSB_GetParameter(int32_t, int32_t, float*) { return 0; }
CCDBool CCDUSB_InitMeasuring(int32_t) { return 0; }
CCDBool CCDUSB_InitMeasuringData(int32_t, int32_t*) { return 0; }
CCDBool CCDUSB_StartWaitMeasuring(int32_t) { return 0; }
CCDBool CCDUSB_StartMeasuring(int32_t) { return 0; }
CCDBool CCDUSB_GetMeasureStatus(int32_t, int32_t*) { return 0; }
CCDBool CCDUSB_GetData(int32_t, int32_t*) { return 0; }
CCDBool CCD_GetDataWord(int32_t, uint16_t*) { return 0; }
CCDBool CCD_GetDataByte(int32_t, uint8_t*) { return 0; }
CCDBool CCDUSB_GetSerialNum(int32_t, const char**) { return 0; }
CCDBool CCDUSB_GetID(const char*, int32_t*) { return 0; }
CCDBool CCDUSB_ClearStrips(int32_t) { return 0; }
CCDBool CCDUSB_AddStrip(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
CCDBool CCDUSB_DeleteStrip(int32_t, int32_t) { return 0; }
CCDBool CCDUSB_GetISONPacketsRead(int32_t, int32_t*) { return 0; }
CCDBool CCDUSB_SetPIN3(CCDBool) { return 0; }
CCDBool CCDUSB_SetPIN4(CCDBool) { return 0; }
CCDBool CCDUSB_SynchPIN(void) { return 0; }
}
