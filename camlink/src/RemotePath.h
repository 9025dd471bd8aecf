#pragma once
// The path of camera slots served by a remote camera server. The library's dispatch sends every
// generic call of a slot whose `Remote` flag is set here (through the CCDDCOM_ exports), and the
// enumeration asks it about every slot whose machine name is not "LOCALHOST". The remote client
// implements this interface and installs itself with SetRemotePath; until one is installed,
// every remote call fails and no slot is remote.
#include <cstdint>
#include <memory>
#include <string>

#include "camlink/camlink.h"

namespace camlink {

// What the enumeration learns about one slot from its remote server.
struct RemoteIdentity {
    bool remote = false;   // the server's initialisation succeeded: the slot is remote
    bool present = false;  // the server's camera answers and gave its ID
    std::string id;        // the camera's ID as the server gave it; the library accepts exactly
                           // CCD_ID_LENGTH characters and nothing else
};

class RemotePath {
public:
    virtual ~RemotePath() = default;

    // Enumeration of camera slot `slot` (driver instance `instance`) for `machine` ("host[:port]").
    // `remoteInit` is the pointer handed to CCD_Init; `count` the enumeration's count so far (the
    // server's initialisation may read and write it). Errors of the connection are reported as
    // an identity with remote and present false; nothing may be thrown out of here.
    virtual RemoteIdentity Identify(int slot, int instance, const std::string& machine,
                                    void* remoteInit, int32_t& count) = 0;

    // The remote family, with the exports' arguments; index is already checked to be 0..2.
    virtual CCDBool Init(void* ignored, int32_t value, int32_t* index) = 0;
    virtual CCDBool HitTest(int32_t index) = 0;
    virtual CCDBool CameraReset(int32_t index) = 0;
    virtual CCDBool SetParameters(int32_t index, CCDParameters* params) = 0;
    virtual CCDBool SetExtendParameters(int32_t index, CCDExtendParameters* params) = 0;
    virtual CCDBool GetParameters(int32_t index, CCDParameters* params) = 0;
    virtual CCDBool GetExtendParameters(int32_t index, CCDExtendParameters* params) = 0;
    virtual CCDBool SetParameter(int32_t index, int32_t id, float value) = 0;
    virtual CCDBool GetParameter(int32_t index, int32_t id, float* value) = 0;
    virtual CCDBool InitMeasuring(int32_t index) = 0;
    virtual CCDBool InitMeasuringData(int32_t index, int32_t* buffer) = 0;
    virtual CCDBool StartWaitMeasuring(int32_t index) = 0;
    virtual CCDBool StartMeasuring(int32_t index) = 0;
    virtual CCDBool GetMeasureStatus(int32_t index, int32_t* state) = 0;
    virtual CCDBool GetData(int32_t index, int32_t* buffer) = 0;
    virtual CCDBool GetSerialNum(int32_t index, const char** text) = 0;
    virtual CCDBool ClearStrips(int32_t index) = 0;
    virtual CCDBool AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual CCDBool DeleteStrip(int32_t index, int32_t strip) = 0;
    // Releases every connection, ending at once a measurement that waits on its server
    // (CCDDCOM_DisconectDCOM, and the library's unload).
    virtual void Disconnect() = 0;
    // The enumeration begins, after which a slot may hold another camera: every slot's measurement
    // ends, and what it kept (its samples, the caller's buffer) is given back.
    virtual void BeginEnumeration() = 0;
};

// The installed remote path; never null (a path that refuses everything until one is installed).
RemotePath& CurrentRemotePath();
// Installs `path` (null puts the refusing path back) and returns the one it replaces. Not while
// calls are running.
std::unique_ptr<RemotePath> SetRemotePath(std::unique_ptr<RemotePath> path);

}  // namespace camlink
