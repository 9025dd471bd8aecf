// The remote family's exports: each goes to the installed remote path.
#include <cstring>
#include <mutex>
#include <strings.h>

#include "Library.h"
#include "RemotePath.h"

namespace camlink {
namespace {

// Until a remote client is installed no slot is remote and every remote call fails.
class RefusingRemotePath final : public RemotePath {
public:
    // A default RemoteIdentity has remote and present false and an empty id, and count is left
    // untouched, so the enumeration keeps every slot on the local path.
    RemoteIdentity Identify(int, int, const std::string&, void*, int32_t&) override { return {}; }
    CCDBool Init(void*, int32_t, int32_t*) override { return 0; }
    CCDBool HitTest(int32_t) override { return 0; }
    CCDBool CameraReset(int32_t) override { return 0; }
    CCDBool SetParameters(int32_t, CCDParameters*) override { return 0; }
    CCDBool SetExtendParameters(int32_t, CCDExtendParameters*) override { return 0; }
    CCDBool GetParameters(int32_t, CCDParameters*) override { return 0; }
    CCDBool GetExtendParameters(int32_t, CCDExtendParameters*) override { return 0; }
    CCDBool SetParameter(int32_t, int32_t, float) override { return 0; }
    CCDBool GetParameter(int32_t, int32_t, float*) override { return 0; }
    CCDBool InitMeasuring(int32_t) override { return 0; }
    CCDBool InitMeasuringData(int32_t, int32_t*) override { return 0; }
    CCDBool StartWaitMeasuring(int32_t) override { return 0; }
    CCDBool StartMeasuring(int32_t) override { return 0; }
    CCDBool GetMeasureStatus(int32_t, int32_t*) override { return 0; }
    CCDBool GetData(int32_t, int32_t*) override { return 0; }
    CCDBool GetSerialNum(int32_t, const char**) override { return 0; }
    CCDBool ClearStrips(int32_t) override { return 0; }
    CCDBool AddStrip(int32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
    CCDBool DeleteStrip(int32_t, int32_t) override { return 0; }
    // There is no connection or measurement to end, so both notifications do nothing.
    void Disconnect() override {}
    void BeginEnumeration() override {}
};

// The function-local static is built on first use and starts as the refusing path; returning the
// owning pointer by reference lets SetRemotePath replace it in place.
std::unique_ptr<RemotePath>& Installed()
{
    static std::unique_ptr<RemotePath> path = std::make_unique<RefusingRemotePath>();
    return path;
}

}  // namespace

// The dereference holds because SetRemotePath refills the pointer in the same call that empties
// it.
RemotePath& CurrentRemotePath() { return *Installed(); }

std::unique_ptr<RemotePath> SetRemotePath(std::unique_ptr<RemotePath> path)
{
    // Moving out leaves the slot empty for a moment; the next line fills it before anything else
    // runs, and the caller now owns the old path.
    std::unique_ptr<RemotePath> previous = std::move(Installed());
    // A null argument installs a fresh refusing path, so CurrentRemotePath never dereferences
    // null.
    Installed() = path ? std::move(path) : std::make_unique<RefusingRemotePath>();
    return previous;
}

}  // namespace camlink

using camlink::CurrentRemotePath;
using camlink::ValidIndex;

extern "C" {

// Both the pointer and the slot number it points at are checked before the path sees them; a null
// pointer or a number that fails ValidIndex returns 0 without calling the path. CAMLINK_GUARD
// supplies the handler of the function-try-block.
CCDBool CCDDCOM_Init(void* ignored, int32_t value, int32_t* index)
try {
    if (!index || !ValidIndex(*index)) return 0;
    return CurrentRemotePath().Init(ignored, value, index);
} CAMLINK_GUARD

CCDBool CCDDCOM_HitTest(int32_t index) try { return ValidIndex(index) ? CurrentRemotePath().HitTest(index) : 0; } CAMLINK_GUARD
CCDBool CCDDCOM_CameraReset(int32_t index) try { return ValidIndex(index) ? CurrentRemotePath().CameraReset(index) : 0; } CAMLINK_GUARD

CCDBool CCDDCOM_SetParameters(int32_t index, CCDParameters* params)
try {
    // && binds tighter than ?:, so the index check and the null check together guard the call; a
    // null params never reaches the path.
    return ValidIndex(index) && params ? CurrentRemotePath().SetParameters(index, params) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_SetExtendParameters(int32_t index, CCDExtendParameters* params)
try {
    return ValidIndex(index) && params ? CurrentRemotePath().SetExtendParameters(index, params) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_GetParameters(int32_t index, CCDParameters* params)
try {
    return ValidIndex(index) && params ? CurrentRemotePath().GetParameters(index, params) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_GetExtendParameters(int32_t index, CCDExtendParameters* params)
try {
    return ValidIndex(index) && params ? CurrentRemotePath().GetExtendParameters(index, params) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_SetParameter(int32_t index, int32_t id, float value)
try {
    // The value is passed by value, so only the index needs checking.
    return ValidIndex(index) ? CurrentRemotePath().SetParameter(index, id, value) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_GetParameter(int32_t index, int32_t id, float* value)
try {
    return ValidIndex(index) && value ? CurrentRemotePath().GetParameter(index, id, value) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_InitMeasuring(int32_t index) try { return ValidIndex(index) ? CurrentRemotePath().InitMeasuring(index) : 0; } CAMLINK_GUARD

CCDBool CCDDCOM_InitMeasuringData(int32_t index, int32_t* buffer)
try {
    // Unlike GetData, the buffer is not checked here: a null buffer reaches the path unchanged.
    return ValidIndex(index) ? CurrentRemotePath().InitMeasuringData(index, buffer) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_StartWaitMeasuring(int32_t index)
try {
    return ValidIndex(index) ? CurrentRemotePath().StartWaitMeasuring(index) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_StartMeasuring(int32_t index) try { return ValidIndex(index) ? CurrentRemotePath().StartMeasuring(index) : 0; } CAMLINK_GUARD

CCDBool CCDDCOM_GetMeasureStatus(int32_t index, int32_t* state)
try {
    // The status pointer must be non-null; the path writes the state through it.
    return ValidIndex(index) && state ? CurrentRemotePath().GetMeasureStatus(index, state) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_GetData(int32_t index, int32_t* buffer)
try {
    return ValidIndex(index) && buffer ? CurrentRemotePath().GetData(index, buffer) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_GetSerialNum(int32_t index, const char** text)
try {
    // The path receives the address of the caller's pointer and sets that pointer, so text itself
    // must be non-null.
    return ValidIndex(index) && text ? CurrentRemotePath().GetSerialNum(index, text) : 0;
} CAMLINK_GUARD

// The local and the remote family search the same camera table.
CCDBool CCDDCOM_GetID(const char* id, int32_t* index) try { return CCDUSB_GetID(id, index); } CAMLINK_GUARD

CCDBool CCDDCOM_ClearStrips(int32_t index) try { return ValidIndex(index) ? CurrentRemotePath().ClearStrips(index) : 0; } CAMLINK_GUARD

CCDBool CCDDCOM_AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom)
try {
    return ValidIndex(index) ? CurrentRemotePath().AddStrip(index, left, top, right, bottom) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_DeleteStrip(int32_t index, int32_t strip)
try {
    return ValidIndex(index) ? CurrentRemotePath().DeleteStrip(index, strip) : 0;
} CAMLINK_GUARD

CCDBool CCDDCOM_SetDCOMRemoteName(int32_t slot, const char* name)
try {
    // The slot is checked against kMaxInstances rather than ValidIndex, and a null or empty name
    // is refused with 0 before any lock is taken.
    if (slot < 0 || slot >= camlink::kMaxInstances || !name || !*name) return 0;
    // Taking CameraLock orders this write with any other code that holds the same lock while it
    // reads RemoteNames.
    std::lock_guard g(camlink::Lib().CameraLock);
    camlink::Lib().RemoteNames[static_cast<size_t>(slot)] = name;
    return 1;
} CAMLINK_GUARD

CCDBool CCDDCOM_DisconectDCOM(int32_t)
try {
    // The slot argument is ignored: every connection of the installed path is released. With the
    // refusing path installed nothing happens, yet the call still reports 1.
    CurrentRemotePath().Disconnect();
    return 1;
} CAMLINK_GUARD

}  // extern "C"
