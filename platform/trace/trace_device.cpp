// trace_device.cpp — the recording Direct3D 9 device (being written).
namespace trace {}
