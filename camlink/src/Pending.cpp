// Operations not built yet: they fail.
#include "camlink/camlink.h"
extern "C" {
// Each export here returns 0 without reading its arguments or writing through any pointer, so
// callers see failure and their buffers stay as they were.
CCDBool CCDUSB_InitMeasuring(int32_t) { return 0; }
CCDBool CCDUSB_InitMeasuringData(int32_t, int32_t*) { return 0; }
CCDBool CCDUSB_StartWaitMeasuring(int32_t) { return 0; }
CCDBool CCDUSB_StartMeasuring(int32_t) { return 0; }
CCDBool CCDUSB_GetMeasureStatus(int32_t, int32_t*) { return 0; }
CCDBool CCDUSB_GetData(int32_t, int32_t*) { return 0; }
CCDBool CCD_GetDataWord(int32_t, uint16_t*) { return 0; }
CCDBool CCD_GetDataByte(int32_t, uint8_t*) { return 0; }
}
