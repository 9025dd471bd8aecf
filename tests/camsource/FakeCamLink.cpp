/*
 * Stands in for the camera library's C interface in the driver's tests. Each CCD_ call answers
 * from the one FakeLibrary that Fake returns, and most calls also append a line to its calls log.
 * A start on a camera that writes and has a buffer launches a thread that keeps overwriting the
 * buffer with its pass number. Init, CameraReset and Finish join that thread through
 * EndMeasurement, and Finish then fills the line with a known ramp.
 */
#include "FakeCamLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

FakeLibrary& Fake()
{
    // Built on first use and destroyed at exit; its destructor joins any measuring thread still
    // running.
    static FakeLibrary fake;
    return fake;
}

std::string FakeId(const char* serial, int generation)
{
    char id[64];
    // FakeId("00412") gives "TVCCAM-12-CLK00500-001-02-00412"; the generation always takes two
    // digits (3 gives "03"), and a long serial is cut to fit 64 bytes.
    std::snprintf(id, sizeof id, "TVCCAM-12-CLK00500-001-%02d-%s", generation, serial);
    return id;
}

namespace {

bool freed(const void* p)
{
#if defined(__SANITIZE_ADDRESS__)
    // Only AddressSanitizer keeps freed memory poisoned; without it no buffer ever counts as
    // freed.
    return __asan_address_is_poisoned(p) != 0;
#else
    (void)p;
    return false;
#endif
}

} // namespace

void FakeLibrary::EndMeasurement(int index)
{
    auto it = measurements.find(index);
    if (it == measurements.end()) return;
    // Only the address of the buffer's first sample is checked.
    if (freed(it->second->buffer)) ++freedWhileMeasuring;
    it->second->stop = true;
    // The join must come before erase, because destroying a std::thread that can still be joined
    // calls std::terminate.
    it->second->thread.join();
    measurements.erase(it);
}

void FakeLibrary::EndMeasurements()
{
    while (!measurements.empty()) EndMeasurement(measurements.begin()->first);
}

void FakeLibrary::Finish(int index, int32_t first)
{
    EndMeasurement(index);
    FakeCamera& c = cameras.at(static_cast<size_t>(index));
    // With first = 100 and 3648 pixels, sample 0 holds 100 and sample 3647 holds 3747. The writes
    // come after the join, so no pass can overwrite them.
    for (int32_t k = 0; k < c.params.Pixels; ++k) c.buffer[k] = first + k;
    c.state = CCD_STATE_READY;
}

int FakeLibrary::Count(const std::string& call) const
{
    // This is a prefix test: Count("CameraReset 1") also counts "CameraReset 10".
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(call, 0) == 0; }));
}

namespace {

FakeCamera* camera(int32_t index)
{
    auto& cams = Fake().cameras;
    // An index at or past CCD_MAX_CAMERAS is refused even when the table holds that many cameras.
    if (index < 0 || index >= static_cast<int32_t>(cams.size()) || index >= CCD_MAX_CAMERAS) return nullptr;
    return &cams[static_cast<size_t>(index)];
}

void log(const std::string& s)
{
    Fake().calls.push_back(s);
}

std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

} // namespace

extern "C" {

CCDBool CCD_Init(void*, void*, int32_t* count)
{
    log("Init");
    // Finding the cameras resets them.
    Fake().EndMeasurements();
    for (FakeCamera& c : Fake().cameras) c.state = CCD_STATE_READY;
    if (count) *count = static_cast<int32_t>(Fake().cameras.size());
    // With no cameras, the count is still written as 0 but the call fails.
    return Fake().initOk && !Fake().cameras.empty();
}

CCDBool CCD_HitTest(int32_t index)
{
    FakeCamera* c = camera(index);
    return c && c->answers;
}

CCDBool CCD_CameraReset(int32_t index)
{
    log("CameraReset " + std::to_string(index));
    FakeCamera* c = camera(index);
    if (!c || c->failReset) return 0;
    Fake().EndMeasurement(index);
    c->state = CCD_STATE_READY;
    return 1;
}

CCDBool CCD_GetParameters(int32_t index, CCDParameters* p)
{
    FakeCamera* c = camera(index);
    if (!c || !p) return 0;
    *p = c->params;
    return 1;
}

CCDBool CCD_GetExtendParameters(int32_t index, CCDExtendParameters* p)
{
    FakeCamera* c = camera(index);
    if (!c || !p) return 0;
    *p = CCDExtendParameters{};
    p->AdcBits = static_cast<uint32_t>(c->params.AdcBits);
    p->Clock = c->params.Clock;
    p->Pixels = c->params.Pixels;
    p->Rows = c->rows;
    p->Scans = c->params.Scans;
    p->Capabilities = c->capabilities;
    return 1;
}

CCDBool CCD_SetParameter(int32_t index, int32_t id, float value)
{
    log("SetParameter " + std::to_string(index) + " " + std::to_string(id) + " " + num(value));
    FakeCamera* c = camera(index);
    FakeLibrary& f = Fake();
    ++f.setParameterCalls;
    // The counter rises before the check, so a call on an unknown camera also uses one up. After
    // Reset, failSetParameterAt = 2 lets the first call pass and fails the second and every later
    // one; 0 fails none.
    if (!c || (f.failSetParameterAt && f.setParameterCalls >= f.failSetParameterAt)) return 0;
    if (id == CCD_PARAM_EXPOSURE) c->exposure = value;
    if (id == CCD_PARAM_SYNC_MODE) c->syncMode = value;
    if (id == CCD_PARAM_HIGH_SENSITIVITY) c->highSensitivity = value;
    return 1;
}

CCDBool CCD_InitMeasuringData(int32_t index, int32_t* buffer)
{
    log("InitMeasuringData " + std::to_string(index));
    FakeCamera* c = camera(index);
    if (!c) return 0;
    c->buffer = buffer;
    return 1;
}

CCDBool CCD_StartMeasuring(int32_t index)
{
    log("StartMeasuring " + std::to_string(index));
    FakeCamera* c = camera(index);
    // A second start is refused while the camera is measuring. The state stays RUNNING until a
    // reset, Init or Finish.
    if (!c || c->failStart || c->state == CCD_STATE_RUNNING) return 0;
    c->state = CCD_STATE_RUNNING;
    if (c->writes && c->buffer) {
        auto m = std::make_unique<FakeMeasurement>();
        m->buffer = c->buffer;
        const int32_t pixels = c->params.Pixels;
        FakeMeasurement* self = m.get();
        // The thread holds a raw pointer; the unique_ptr stored in measurements keeps the object
        // alive until EndMeasurement joins the thread.
        m->thread = std::thread([self, pixels] {
            for (int32_t pass = 0; !self->stop.load(); ++pass) {
                for (int32_t k = 0; k < pixels; ++k) self->buffer[k] = pass;
                ++self->passes;
                std::this_thread::yield();
            }
        });
        Fake().measurements[index] = std::move(m);
    }
    return 1;
}

CCDBool CCD_GetMeasureStatus(int32_t index, int32_t* state)
{
    FakeCamera* c = camera(index);
    if (!c || !state) return 0;
    *state = c->state;
    return 1;
}

CCDBool CCD_GetSerialNum(int32_t index, const char** text)
{
    FakeCamera* c = camera(index);
    if (!c || !text) return 0;
    *text = c->id.c_str();
    return 1;
}

CCDBool CCD_GetID(const char* id, int32_t* index)
{
    auto& cams = Fake().cameras;
    for (size_t i = 0; i < cams.size() && i < CCD_MAX_CAMERAS; ++i) {
        // Only a camera that answers and is not measuring can be found; if two cameras share an
        // id, the lower index wins.
        if (cams[i].answers && cams[i].state == CCD_STATE_READY && cams[i].id == id) {
            *index = static_cast<int32_t>(i);
            return 1;
        }
    }
    return 0;
}

CCDBool CCD_GetLastMessage(char* text, int32_t size)
{
    const std::string& m = Fake().notices;
    if (!text || size <= 0) return 0;
    std::snprintf(text, static_cast<size_t>(size), "%s", m.c_str());
    // The text is cut to size - 1 characters. An empty notice is still copied, but the call
    // reports failure.
    return !m.empty();
}

CCDBool CCD_IsRemote(int32_t index, CCDBool* remote)
{
    FakeCamera* c = camera(index);
    if (!c || !remote) return 0;
    *remote = c->remote ? 1 : 0;
    return 1;
}

} // extern "C"
