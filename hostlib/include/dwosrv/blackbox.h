#pragma once
// The blackbox client: feeders, classes, code and field descriptors, data
// records and the processor's small file area, over one type-0 Kvar channel
// (service 17). The process must have called KvarInitialize before
// InitBlackboxLibrary, or the library works without a channel and every
// request answers -1.
//
// Results: -1 for a refused argument or a failed exchange, otherwise the
// processor's result code (0 success) unless a function says otherwise.

#include <cstdint>

constexpr uint32_t BLACKBOX_REQUEST_SIZE = 1008;
constexpr uint32_t BLACKBOX_RESPONSE_SIZE = 592;
constexpr int BLACKBOX_DESCRIPTOR_SIZE = 96;
constexpr int BLACKBOX_MAX_DESCRIPTORS = 10;
constexpr int BLACKBOX_MAX_DATA = 976;
constexpr int BLACKBOX_MAX_FILTERS = 245;
constexpr int BLACKBOX_FILE_IO_MAX = 512;
constexpr uint32_t BLACKBOX_FLAG_ARRAY = 1u << 27;
// ReadBlackboxDir: the directory has no further entry.
constexpr int BLACKBOX_NO_MORE_ENTRIES = -3;

#pragma pack(push, 1)
// One directory entry as the processor sends it.
struct BLACKBOX_DIRENTRY
{
    uint32_t Size;
    uint8_t Attributes;
    uint8_t Reserved[2];
    uint8_t NameLength;
    char Name[64];
};
#pragma pack(pop)
static_assert(sizeof(BLACKBOX_DIRENTRY) == 72, "a directory entry is 72 bytes");

constexpr uint8_t BLACKBOX_ATTR_DIRECTORY = 0x10;
constexpr uint8_t BLACKBOX_ATTR_FILE = 0x20;

// 1 when the library has a channel, else 0.
int InitBlackboxLibrary();
int TerminateBlackboxLibrary();

// The class number, or -1.
int AllocateBlackboxClass(const char *name);
int RegisterBlackboxFeeder(const char *name, int classNumber, uint32_t flags, int recordSize, int *handle);
int RegisterBlackboxArrayFeeder(const char *name, int classNumber, uint32_t flags, int recordSize, int count,
                                int *handle);
int UnregisterBlackboxFeeder(int handle);
int SetBlackboxFeederCode(int handle, int code);
// size: a multiple of 96 from 96 to 960 bytes of descriptors.
int DescribeBlackboxClass(int handle, int size, const void *descriptors);
int DescribeBlackboxCode(int handle, int size, const void *descriptors);
int DescribeBlackboxField(int handle, int size, const void *descriptors);
int SetBlackboxFilter(int handle, int type, int count, const uint32_t *values);

// size: at most 976 bytes.
int LogBlackboxData(int handle, const void *data, int size);
int LogBlackboxDataArray(int handle, const void *data, int size);
int LogBlackboxDataStatic(int handle, const void *data, int size);
int LogBlackboxDataInstance(int handle, int instance, const void *data, int size);
int LogBlackboxDataInstanceField(int handle, int instance, int field, const void *data, int size);
// The text with its terminating NUL.
int LogBlackboxText(int handle, const char *text);

// The file handle, or -1.
int OpenBlackboxFile(const char *name, const char *mode);
int CloseBlackboxFile(int handle);
// At most 512 bytes per call; the actual length, or -1.
int ReadBlackboxFile(int handle, void *buffer, int length);
int WriteBlackboxFile(int handle, const void *buffer, int length);
// origin 0 start, 1 current, 2 end; the new position (the processor's result).
long SeekBlackboxFile(int handle, long offset, int origin);
int DeleteBlackboxFile(const char *name);
// The size, or -1.
int GetBlackboxFileSize(const char *name);

// The directory handle (the processor's), or -1.
int OpenBlackboxDir(const char *name);
// The result code with *entry filled, BLACKBOX_NO_MORE_ENTRIES, or -1.
int ReadBlackboxDir(int handle, BLACKBOX_DIRENTRY *entry);
int RewindBlackboxDir(int handle);
int CloseBlackboxDir(int handle);
int ChangeBlackboxDir(const char *name);
