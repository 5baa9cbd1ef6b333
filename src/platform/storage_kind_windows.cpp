#include "platform/storage_kind.h"

#include "platform/windows_calls.h"

#include <winioctl.h>

#include <string>

namespace mervak::platform {

namespace {

// The volume a path lies on, as a device path that a storage query opens
// ("\\.\C:" from "C:\..."); empty for a share or a path with no drive.
std::wstring volume_device_of(const std::filesystem::path& on_it) {
    auto& calls = windows_calls::calls();
    std::wstring root(MAX_PATH + 1, L'\0');
    if (!calls.volume_path_name(on_it.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return {};
    }
    root.resize(root.find(L'\0'));
    // "\\?\C:\" and "C:\" name a drive; "\\server\share\" and "\\?\UNC\" do not.
    if (root.rfind(L"\\\\?\\", 0) == 0) {
        root.erase(0, 4);
    }
    if (root.size() < 2 || root[1] != L':') {
        return {};
    }
    return L"\\\\.\\" + root.substr(0, 2);
}

} // namespace

StorageKind storage_kind_of_device(std::uint64_t, const std::filesystem::path& on_it) {
    auto& calls = windows_calls::calls();
    const std::wstring device = volume_device_of(on_it);
    if (device.empty()) {
        return StorageKind::Seeking; // a share, or no drive to ask
    }
    // No access asked for: a query of the device's properties needs none.
    HANDLE h = calls.create_file(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return StorageKind::Seeking;
    }
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD returned = 0;
    const BOOL ok = calls.device_io_control(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                            &penalty, sizeof penalty, &returned, nullptr);
    calls.close_handle(h);
    // Only a device that answers, and says it has no seek penalty, is solid-state.
    if (ok && returned >= sizeof penalty && !penalty.IncursSeekPenalty) {
        return StorageKind::SolidState;
    }
    return StorageKind::Seeking;
}

std::optional<std::uint64_t> content_location(std::intptr_t handle) {
    STARTING_VCN_INPUT_BUFFER from{};
    from.StartingVcn.QuadPart = 0;
    RETRIEVAL_POINTERS_BUFFER out{};
    DWORD returned = 0;
    const BOOL ok = windows_calls::calls().device_io_control(
        reinterpret_cast<HANDLE>(handle), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, &out,
        sizeof out, &returned, nullptr);
    // More extents than the one asked for is no failure: the first is filled in.
    if ((!ok && ::GetLastError() != ERROR_MORE_DATA) || out.ExtentCount == 0 ||
        out.Extents[0].Lcn.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(out.Extents[0].Lcn.QuadPart);
}

bool content_in_memory(std::intptr_t, std::int64_t, std::int64_t bytes) {
    // Windows tells no reader what its cache holds.
    return bytes <= 0;
}

std::optional<std::uint64_t> storage_bytes_read() {
    // Windows counts the reads served from its cache too.
    return std::nullopt;
}

} // namespace mervak::platform
