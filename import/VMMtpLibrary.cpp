// libmtp behind the MTP back end's seam.

#include "VMPortableDeviceMtp.h"

#include <libmtp.h>

#include <cstdlib>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// A text that libmtp hands over (and the caller frees).
QString Take(char* AText)
{
    // The text is copied before the buffer is freed; null gives an empty string, and freeing null
    // does nothing.
    const QString text = AText ? QString::fromUtf8(AText) : QString();
    std::free(AText);
    return text;
}

// Copies the names and numbers out, so the caller can destroy the libmtp record right afterwards.
TVMMtpObject ObjectOf(const LIBMTP_file_t& AFile)
{
    TVMMtpObject object;
    object.ID = AFile.item_id;
    object.ParentID = AFile.parent_id;
    object.StorageID = AFile.storage_id;
    object.FileName = AFile.filename ? QString::fromUtf8(AFile.filename) : QString();
    object.Size = AFile.filesize;
    object.ModificationTime = qint64(AFile.modificationdate);
    object.FileType = int(AFile.filetype);
    return object;
}

// Bundles both callbacks of a whole-file read behind the one untyped pointer that libmtp passes
// back. It only points at the caller's functions, so it must not outlive the ReadWhole call that
// fills it.
struct THandler
{
    const std::function<bool(const char*, qint64)>* Put;
    const std::function<bool(quint64, quint64)>* Progress;
};

// A chunk is taken completely or the transfer ends with an error; the count reported back is
// therefore the full length sent.
uint16_t PutData(void*, void* APriv, uint32_t ASendLen, unsigned char* AData, uint32_t* APutLen)
{
    auto* handler = static_cast<THandler*>(APriv);
    if (!(*handler->Put)(reinterpret_cast<const char*>(AData), qint64(ASendLen))) return LIBMTP_HANDLER_RETURN_ERROR;
    *APutLen = ASendLen;
    return LIBMTP_HANDLER_RETURN_OK;
}

// Non-zero cancels the transfer.
int Progress(uint64_t const ASent, uint64_t const ATotal, void const* const AData)
{
    const auto* handler = static_cast<const THandler*>(AData);
    return (*handler->Progress)(ASent, ATotal) ? 0 : 1;
}

// Owns the open device and its raw list. Methods that can fail report it by their bool result and
// clear libmtp's error stack, so one call's errors do not stay behind for the next.
class TLibMtpSession : public TVMMtpSession
{
public:
    // ARawList is the raw device list that ADevice was opened from; it is kept while the
    // device is open.
    TLibMtpSession(LIBMTP_mtpdevice_t* ADevice, LIBMTP_raw_device_t* ARawList) : FDevice(ADevice), FRawList(ARawList) {}
    ~TLibMtpSession() override
    {
        // The device goes first, because the list it was opened from has to stay until the device
        // is closed.
        LIBMTP_Release_Device(FDevice);
        std::free(FRawList);
    }

    QString SerialNumber() override { return Take(LIBMTP_Get_Serialnumber(FDevice)); }
    QString Manufacturer() override { return Take(LIBMTP_Get_Manufacturername(FDevice)); }
    QString ModelName() override { return Take(LIBMTP_Get_Modelname(FDevice)); }
    QString FriendlyName() override { return Take(LIBMTP_Get_Friendlyname(FDevice)); }

    bool Storages(QList<TVMMtpStorage>& AStorages) override
    {
        AStorages.clear();
        if (LIBMTP_Get_Storage(FDevice, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) {
            LIBMTP_Clear_Errorstack(FDevice);
            return false;
        }
        // The storage list belongs to the device and is not freed here; its texts are copied into
        // AStorages.
        for (LIBMTP_devicestorage_t* s = FDevice->storage; s; s = s->next)
            AStorages.append({s->id, s->StorageDescription ? QString::fromUtf8(s->StorageDescription) : QString(),
                              s->VolumeIdentifier ? QString::fromUtf8(s->VolumeIdentifier) : QString()});
        return true;
    }

    bool Children(quint32 AStorageID, quint32 AParentID, QList<TVMMtpObject>& AObjects) override
    {
        AObjects.clear();
        LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(FDevice, AStorageID, AParentID);
        // Null is an empty folder as well as a failure: the error stack tells them apart.
        const bool failed = !files && LIBMTP_Get_Errorstack(FDevice) != nullptr;
        // Has to follow the check above, which reads the stack. Leaving an error on it would make
        // a later empty folder look like a failure.
        LIBMTP_Clear_Errorstack(FDevice);
        while (files) {
            // The link is read before the record is destroyed, since destroying frees only this
            // one record and its link with it.
            LIBMTP_file_t* next = files->next;
            AObjects.append(ObjectOf(*files));
            LIBMTP_destroy_file_t(files);
            files = next;
        }
        return !failed;
    }

    // AObject is written only when the device returns metadata for the ID; otherwise it keeps its
    // old value.
    bool Object(quint32 AID, TVMMtpObject& AObject) override
    {
        LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(FDevice, AID);
        LIBMTP_Clear_Errorstack(FDevice);
        if (!file) return false;
        AObject = ObjectOf(*file);
        LIBMTP_destroy_file_t(file);
        return true;
    }

    bool CanReadPartial() override
    {
        return LIBMTP_Check_Capability(FDevice, LIBMTP_DEVICECAP_GetPartialObject) != 0;
    }

    // libmtp allocates the buffer, so it is copied into AData and freed here whatever the result.
    // AData is replaced only on success with a buffer, by as many bytes as were delivered, which
    // can be fewer than AMax.
    bool ReadPartial(quint32 AID, quint64 AOffset, quint32 AMax, QByteArray& AData) override
    {
        unsigned char* data = nullptr;
        unsigned int size = 0;
        const int result = LIBMTP_GetPartialObject(FDevice, AID, AOffset, AMax, &data, &size);
        if (result == 0 && data) AData = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        std::free(data);
        LIBMTP_Clear_Errorstack(FDevice);
        return result == 0;
    }

    bool ReadWhole(quint32 AID, const std::function<bool(const char*, qint64)>& APut,
                   const std::function<bool(quint64, quint64)>& AProgress) override
    {
        // A local is enough because the transfer runs to its end inside the next call; both
        // callbacks get the same pointer.
        THandler handler{&APut, &AProgress};
        const int result = LIBMTP_Get_File_To_Handler(FDevice, AID, PutData, &handler, Progress, &handler);
        LIBMTP_Clear_Errorstack(FDevice);
        // A false from APut or AProgress ends the transfer with a non-zero result, so a cancel and
        // a device failure both return false.
        return result == 0;
    }

private:
    LIBMTP_mtpdevice_t* FDevice;
    LIBMTP_raw_device_t* FRawList;
};

class TLibMtp : public TVMMtpLibrary
{
public:
    TLibMtp()
    {
        // libmtp's global setup has to run before its other calls and once per process, however
        // many objects are made.
        static std::once_flag once;
        std::call_once(once, [] { LIBMTP_Init(); });
    }

    bool DetectRawDevices(QList<TVMMtpRawDevice>& ADevices, qint32& ACode) override
    {
        ADevices.clear();
        LIBMTP_raw_device_t* raw = nullptr;
        int count = 0;
        const LIBMTP_error_number_t result = LIBMTP_Detect_Raw_Devices(&raw, &count);
        // Nothing attached is a valid answer: true with an empty list. ACode is set only when the
        // result is false.
        if (result == LIBMTP_ERROR_NO_DEVICE_ATTACHED) return true;
        if (result != LIBMTP_ERROR_NONE) {
            ACode = qint32(result);
            std::free(raw);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const LIBMTP_raw_device_t& r = raw[i];
            ADevices.append({r.bus_location, r.devnum, r.device_entry.vendor_id, r.device_entry.product_id,
                             r.device_entry.vendor ? QString::fromUtf8(r.device_entry.vendor) : QString(),
                             r.device_entry.product ? QString::fromUtf8(r.device_entry.product) : QString()});
        }
        std::free(raw);
        return true;
    }

    // Scans again, because ADevice is a plain description without the libmtp record needed for
    // opening. Bus location and device number must both match, so a device that was plugged in
    // again under a new number is not found and gives null.
    std::unique_ptr<TVMMtpSession> Open(const TVMMtpRawDevice& ADevice) override
    {
        LIBMTP_raw_device_t* raw = nullptr;
        int count = 0;
        if (LIBMTP_Detect_Raw_Devices(&raw, &count) != LIBMTP_ERROR_NONE) {
            std::free(raw);
            return nullptr;
        }
        LIBMTP_mtpdevice_t* device = nullptr;
        for (int i = 0; i < count; ++i)
            if (raw[i].bus_location == ADevice.BusLocation && raw[i].devnum == ADevice.DevNum) {
                // Uncached opening avoids reading the complete object list first, and the
                // folder-wise listing that Children uses is meant for devices opened this way.
                device = LIBMTP_Open_Raw_Device_Uncached(&raw[i]);
                break;
            }
        if (!device) {
            std::free(raw);
            return nullptr;
        }
        // The raw list is not freed on this path: the session takes it over together with the
        // device.
        return std::make_unique<TLibMtpSession>(device, raw);
    }
};

}  // namespace

std::shared_ptr<TVMMtpLibrary> VMMtpLibrary()
{
    // Created on first use and shared by all callers, so libmtp is not set up until somebody asks
    // for it.
    static const std::shared_ptr<TVMMtpLibrary> library = std::make_shared<TLibMtp>();
    return library;
}
