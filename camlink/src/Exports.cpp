// The generic family: each call goes to the remote path for a slot served by a remote camera
// server and to the local USB camera otherwise.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Library.h"
#include "RemotePath.h"

using camlink::Lib;
using camlink::ValidIndex;

namespace {

// Callers check ValidIndex first, because the index picks the slot unchecked here.
bool IsRemote(int32_t index) { return Lib().Slots[static_cast<size_t>(index)].Remote; }

}  // namespace

// Used inside a function with an `index` parameter: an invalid index returns 0 (False), and
// otherwise token pasting picks the family. For example, CAMLINK_FORWARD(HitTest, index) calls
// CCDDCOM_HitTest(index) for a slot served remotely and CCDUSB_HitTest(index) for any other slot.
#define CAMLINK_FORWARD(name, ...)                              \
    if (!ValidIndex(index)) return 0;                           \
    return IsRemote(index) ? CCDDCOM_##name(__VA_ARGS__) : CCDUSB_##name(__VA_ARGS__)

extern "C" {

CCDBool CCD_Init(void* appWindow, void* remoteInit, int32_t* count)
try {
    // Enumeration always goes through the USB family, since which slots are remote is decided
    // during it. CCDUSB_Init clears the slots, asks the server named for each slot, and fills
    // Slots[k].Remote.
    return CCDUSB_Init(appWindow, remoteInit, count);
} CAMLINK_GUARD

CCDBool CCD_HitTest(int32_t index) try { CAMLINK_FORWARD(HitTest, index); } CAMLINK_GUARD
CCDBool CCD_CameraReset(int32_t index) try { CAMLINK_FORWARD(CameraReset, index); } CAMLINK_GUARD
CCDBool CCD_SetParameters(int32_t index, CCDParameters* p) try { CAMLINK_FORWARD(SetParameters, index, p); } CAMLINK_GUARD
CCDBool CCD_SetExtendParameters(int32_t index, CCDExtendParameters* p) try { CAMLINK_FORWARD(SetExtendParameters, index, p); } CAMLINK_GUARD
CCDBool CCD_GetParameters(int32_t index, CCDParameters* p) try { CAMLINK_FORWARD(GetParameters, index, p); } CAMLINK_GUARD
CCDBool CCD_GetExtendParameters(int32_t index, CCDExtendParameters* p) try { CAMLINK_FORWARD(GetExtendParameters, index, p); } CAMLINK_GUARD
CCDBool CCD_SetParameter(int32_t index, int32_t id, float value) try { CAMLINK_FORWARD(SetParameter, index, id, value); } CAMLINK_GUARD
CCDBool CCD_GetParameter(int32_t index, int32_t id, float* value) try { CAMLINK_FORWARD(GetParameter, index, id, value); } CAMLINK_GUARD
CCDBool CCD_InitMeasuring(int32_t index) try { CAMLINK_FORWARD(InitMeasuring, index); } CAMLINK_GUARD
CCDBool CCD_InitMeasuringData(int32_t index, int32_t* buffer) try { CAMLINK_FORWARD(InitMeasuringData, index, buffer); } CAMLINK_GUARD
CCDBool CCD_StartWaitMeasuring(int32_t index) try { CAMLINK_FORWARD(StartWaitMeasuring, index); } CAMLINK_GUARD
CCDBool CCD_StartMeasuring(int32_t index) try { CAMLINK_FORWARD(StartMeasuring, index); } CAMLINK_GUARD
CCDBool CCD_GetMeasureStatus(int32_t index, int32_t* state) try { CAMLINK_FORWARD(GetMeasureStatus, index, state); } CAMLINK_GUARD
CCDBool CCD_GetData(int32_t index, int32_t* buffer) try { CAMLINK_FORWARD(GetData, index, buffer); } CAMLINK_GUARD
CCDBool CCD_GetSerialNum(int32_t index, const char** text) try { CAMLINK_FORWARD(GetSerialNum, index, text); } CAMLINK_GUARD
CCDBool CCD_ClearStrips(int32_t index) try { CAMLINK_FORWARD(ClearStrips, index); } CAMLINK_GUARD
CCDBool CCD_AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom)
try {
    CAMLINK_FORWARD(AddStrip, index, left, top, right, bottom);
} CAMLINK_GUARD
CCDBool CCD_DeleteStrip(int32_t index, int32_t strip) try { CAMLINK_FORWARD(DeleteStrip, index, strip); } CAMLINK_GUARD

// Both families search the same camera table.
CCDBool CCD_GetID(const char* id, int32_t* index) try { return CCDUSB_GetID(id, index); } CAMLINK_GUARD

// Local only: a remote slot answers these with False without contacting its server.
CCDBool CCD_InitMeasuringCallBack(int32_t index, CCDCompletionCallback callback)
try {
    // This returns before the server is contacted or the USB camera is touched.
    if (!ValidIndex(index) || IsRemote(index)) return 0;
    CCDBool ok = CCDUSB_InitMeasuring(index);
    // The callback is recorded under CameraLock, as enumeration and reset change the slots under
    // it. It is stored whatever the preparation returned, and the call answers with the
    // preparation's result.
    std::lock_guard g(Lib().CameraLock);
    Lib().Slots[static_cast<size_t>(index)].CompletionCallback = callback;
    return ok;
} CAMLINK_GUARD

CCDBool CCD_GetLastMessage(char* text, int32_t size)
try {
    camlink::LibraryState& l = Lib();
    // Messages is guarded by its own lock, so reading it here does not wait on CameraLock.
    std::lock_guard g(l.MessagesLock);
    if (text && size > 0) {
        // At most size - 1 bytes are copied so that the terminator always fits. For example, 10
        // characters of messages into a buffer of 4 give 3 characters and '\0'.
        size_t n = std::min(l.Messages.size(), static_cast<size_t>(size) - 1);
        std::memcpy(text, l.Messages.data(), n);
        text[n] = '\0';
    }
    // This is 1 whenever messages are waiting, even with a null text or a size of 0. That lets a
    // caller ask whether there is a message without a buffer; the messages are not cleared here.
    return l.Messages.empty() ? 0 : 1;
} CAMLINK_GUARD

}  // extern "C"
