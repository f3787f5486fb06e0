#pragma once
// Channel device layer: finds the management processor's channel device
// nodes, opens one free node per channel and moves whole packets through it.
// Only the Kvar channel module calls it.

#include <cstdint>

typedef struct VqzCiDevice *VQZCI_HANDLE;
typedef uint32_t CiStatus;

enum : CiStatus {
    CI_SUCCESS = 0,
    CI_NO_DEVICES = 1,
    CI_NO_MEMORY = 3,
    CI_NO_CHANNEL = 12,
    CI_DEVICE_BUSY = 20,
    CI_NO_DATA = 21,
    CI_ACCESS_DENIED = 24,
    CI_NOT_IMPLEMENTED = 31,
    CI_IO_ERROR = 38,
    CI_INVALID = 39,
};

// Packet bounds the layer enforces; it does not look inside packets.
constexpr uint32_t kVqzCiMinPacket = 8;
constexpr uint32_t kVqzCiMaxPacket = 4096;
constexpr int kVqzCiMaxNodes = 24;

CiStatus VqzCiInitialize(void *context);
void VqzCiTerminate();
CiStatus VqzCiCreate(void *reserved, VQZCI_HANDLE *handle, int sendCount, int sendSize,
                     int recvCount, int recvSize, int priority);
CiStatus VqzCiOpen(void *reserved, VQZCI_HANDLE *handle);
CiStatus VqzCiClose(VQZCI_HANDLE handle);
// Returns the bytes written (0 on failure).
uint32_t VqzCiSend(VQZCI_HANDLE handle, const void *packet, uint32_t length, CiStatus *status);
// Returns the bytes read (0 on failure); timeoutMs null means 0.
uint32_t VqzCiRecv(VQZCI_HANDLE handle, void *buffer, uint32_t size, CiStatus *status,
                   const int32_t *timeoutMs);
int VqzCiGetChannelNumber(VQZCI_HANDLE handle, CiStatus *status);

// Node count found by the first VqzCiInitialize (0 when none or terminated).
int VqzCiNodeCount();

// An in-process stand-in for the driver's nodes, where the driver is not
// there (the fuzz targets hand their bytes to the readers this way). While
// one is installed the layer finds one node, and every channel's packets go
// to Write and come from Read instead of a node file.
class VqzCiNodeSeam
{
public:
    virtual ~VqzCiNodeSeam() = default;
    // One whole packet; false is an I/O error.
    virtual bool Write(const void *packet, uint32_t length) = 0;
    // One packet into buffer (at most size bytes); 0 when none is waiting.
    virtual uint32_t Read(void *buffer, uint32_t size) = 0;
};

// Installs a seam (null: the nodes again); returns the previous one. Only
// while the layer is not initialised.
VqzCiNodeSeam *VqzCiSetNodeSeam(VqzCiNodeSeam *seam);
