/*
 * Turns the process's own stacks into readable text. A backtrace yields bare addresses, and
 * frameLine names each one from the module's full symbol table, then from the dynamic one, and
 * otherwise gives module and offset. The stack of another thread is fetched by a signal whose
 * handler writes into a single shared slot; a mutex admits one requester at a time, and an atomic
 * state decides whether requester or handler owns the slot. Symbol tables are read once per path
 * and stay cached under a lock of their own. Naming therefore locks and allocates, so the handler
 * gathers addresses only and the requester names them afterwards.
 */
#include "VMStackTrace.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Deeper stacks are cut here; backtrace() keeps the innermost frames.
constexpr int MaxFrames = 128;

// One request for another thread's stack at a time. The thread's signal handler fills
// the frames only while the request stands, so a late answer after a time-out writes
// nothing.
enum TCaptureState : int { csIdle, csRequested, csCapturing, csDone };

// Frames and Count are plain memory whose owner follows from State: the handler while it is
// csCapturing, the requester before csRequested is stored and after csDone is seen.
struct TCaptureSlot
{
    std::atomic<int> State{csIdle};
    std::atomic<pid_t> Target{0};
    void* Frames[MaxFrames];
    int Count = 0;
};

TCaptureSlot g_slot;
std::mutex g_captureLock;
// This flag and g_slotBroken are touched only with g_captureLock held.
bool g_handlerInstalled = false;
// Once set it stays set, and each later request for another thread returns empty.
bool g_slotBroken = false;

int captureSignal()
{
    // With glibc SIGRTMIN is a run-time value, so the number cannot be a compile-time constant.
    return SIGRTMIN + 7;
}

pid_t rawThreadID() noexcept
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

void captureHandler(int, siginfo_t*, void*)
{
    // The signal can land between a failed call and the reading of its errno in the interrupted
    // code, so the value is put back at the end.
    const int savedErrno = errno;
    if (g_slot.Target.load() == rawThreadID()) {
        int expected = csRequested;
        // This exchange races with the one in the requester's time-out. Only one of them can take
        // the slot out of csRequested, so frames are never written for a request already given up.
        if (g_slot.State.compare_exchange_strong(expected, csCapturing)) {
            g_slot.Count = ::backtrace(g_slot.Frames, MaxFrames);
            // Stored last: whoever sees csDone also sees the finished Count and Frames.
            g_slot.State.store(csDone);
        }
    }
    errno = savedErrno;
}

// The caller holds g_captureLock. A failed sigaction leaves the flag unset, so the next request
// tries again.
bool installCaptureHandler()
{
    if (g_handlerInstalled) return true;
    struct sigaction action = {};
    action.sa_sigaction = captureHandler;
    // SA_RESTART resumes many interrupted system calls of the target thread instead of letting
    // them fail with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(captureSignal(), &action, nullptr) != 0) return false;
    g_handlerInstalled = true;
    return true;
}

// The function symbols of a module's full symbol table (.symtab), which also holds the
// local functions and cold parts that the dynamic table lacks. Empty for a stripped file.
struct TSymbol
{
    // The address as the file states it, before the module's load offset is added; callers
    // subtract that offset before searching.
    quintptr Start;
    quintptr Size;
    QByteArray Name;
};
using TSymbols = std::vector<TSymbol>;

// The mapping ends with the local QFile, so names are copied out of it. An unreadable or unfitting
// file gives an empty table, not an error.
TSymbols readSymbolTable(const QString& APath)
{
    TSymbols symbols;
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) return symbols;
    const qint64 size = file.size();
    const uchar* data = file.map(0, size);
    if (!data || size < qint64(sizeof(ElfW(Ehdr)))) return symbols;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(data);
    // Compares the length with what is left instead of adding the two, which could wrap. For size
    // 1000, offset 900 and length 200 it tests 200 <= 100 and refuses.
    const auto inside = [size](quint64 AOffset, quint64 ALength) {
        return AOffset <= quint64(size) && ALength <= quint64(size) - AOffset;
    };
    // The native ElfW structures are laid over the file, so its word size and section header size
    // must be those of this process.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != (__ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32) ||
        header->e_shentsize != sizeof(ElfW(Shdr)) || !inside(header->e_shoff, quint64(header->e_shnum) * sizeof(ElfW(Shdr))))
        return symbols;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(data + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        const ElfW(Shdr)& table = sections[i];
        // sh_link is the index of the string table that belongs to this symbol table; it is
        // checked because it indexes sections next.
        if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(ElfW(Sym)) || table.sh_link >= header->e_shnum)
            continue;
        const ElfW(Shdr)& strings = sections[table.sh_link];
        if (!inside(table.sh_offset, table.sh_size) || !inside(strings.sh_offset, strings.sh_size)) continue;
        const auto* entries = reinterpret_cast<const ElfW(Sym)*>(data + table.sh_offset);
        const char* names = reinterpret_cast<const char*>(data + strings.sh_offset);
        const size_t count = table.sh_size / sizeof(ElfW(Sym));
        for (size_t k = 0; k < count; ++k) {
            const ElfW(Sym)& entry = entries[k];
            // The low four bits of st_info are the symbol type. Undefined symbols have their code
            // elsewhere, and one of size zero could never cover an address in findSymbol.
            if ((entry.st_info & 0xf) != STT_FUNC || entry.st_shndx == SHN_UNDEF || entry.st_size == 0 ||
                entry.st_name >= strings.sh_size)
                continue;
            const char* name = names + entry.st_name;
            // strnlen stops at the end of the string table even if the last name lacks its
            // terminator.
            symbols.push_back(TSymbol{entry.st_value, entry.st_size,
                                      QByteArray(name, qsizetype(::strnlen(name, strings.sh_size - entry.st_name)))});
        }
    }
    // findSymbol searches by halves and needs this order.
    std::sort(symbols.begin(), symbols.end(), [](const TSymbol& A, const TSymbol& B) { return A.Start < B.Start; });
    return symbols;
}

std::mutex g_symbolLock;
std::map<QString, std::shared_ptr<const TSymbols>> g_symbolCache;

// The lock is held during the read, so two threads do not load the same file twice. An empty table
// is cached as well, which saves reopening a stripped file for each frame.
std::shared_ptr<const TSymbols> moduleSymbols(const QString& APath)
{
    std::lock_guard guard(g_symbolLock);
    auto& entry = g_symbolCache[APath];
    if (!entry) entry = std::make_shared<const TSymbols>(readSymbolTable(APath));
    return entry;
}

// Takes the last symbol starting at or below the address, then checks its size. With a symbol at
// 0x100 of size 0x20, address 0x11f matches (0x1f < 0x20) and 0x120 gives null. The result points
// into ASymbols, which must outlive it.
const TSymbol* findSymbol(const TSymbols& ASymbols, quintptr AAddress)
{
    auto after = std::upper_bound(ASymbols.begin(), ASymbols.end(), AAddress,
                                  [](quintptr A, const TSymbol& B) { return A < B.Start; });
    if (after == ASymbols.begin()) return nullptr;
    const TSymbol& candidate = *std::prev(after);
    return AAddress - candidate.Start < candidate.Size ? &candidate : nullptr;
}

// Names that are not mangled C++, such as main, make __cxa_demangle fail and are returned as
// given.
QString demangle(const char* AName)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(AName, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : AName);
    std::free(demangled);
    return name;
}

QString offsetText(quintptr AOffset)
{
    return u" + 0x"_s + QString::number(AOffset, 16);
}

// The search uses the address minus one, the printed offset the address itself: return address
// 0x1020 in a function starting at 0x1000 is looked up as 0x101f and shown as "+ 0x20".
QString frameLine(void* AFrame)
{
    const auto address = reinterpret_cast<quintptr>(AFrame);
    // A return address points after its call; look up the call itself.
    const auto lookup = reinterpret_cast<void*>(address - 1);
    Dl_info info = {};
    link_map* map = nullptr;
    if (address == 0 || ::dladdr1(lookup, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map)
        return u"0x"_s + QString::number(address, 16);

    // The main program has an empty l_name; the /proc link leads to its file.
    const QString path = map->l_name && *map->l_name ? QString::fromLocal8Bit(map->l_name) : u"/proc/self/exe"_s;
    const auto symbols = moduleSymbols(path);
    // l_addr is the difference between addresses in memory and those in the file, so it comes off
    // before the comparison with Start.
    if (const TSymbol* symbol = findSymbol(*symbols, address - 1 - map->l_addr))
        return demangle(symbol->Name.constData()) + offsetText(address - map->l_addr - symbol->Start);

    // A stripped file: the dynamic table names only exported functions, and only an
    // address inside the symbol counts (the nearest one below may be another function).
    ElfW(Sym)* dynamic = nullptr;
    // Asked again with RTLD_DL_SYMENT because Dl_info has no symbol size, and the size is what
    // proves that the address lies inside.
    if (::dladdr1(lookup, &info, reinterpret_cast<void**>(&dynamic), RTLD_DL_SYMENT) != 0 && info.dli_sname &&
        info.dli_saddr && dynamic && address - 1 - reinterpret_cast<quintptr>(info.dli_saddr) < dynamic->st_size)
        return demangle(info.dli_sname) + offsetText(address - reinterpret_cast<quintptr>(info.dli_saddr));

    const QString module = QFileInfo(info.dli_fname ? QString::fromLocal8Bit(info.dli_fname) : path).fileName();
    return (module.isEmpty() ? u"?"_s : module) + offsetText(address - reinterpret_cast<quintptr>(info.dli_fbase));
}

int collectModule(dl_phdr_info* AInfo, size_t, void* AData)
{
    auto* modules = static_cast<QList<TVMLoadedModule>*>(AData);
    // All ones stands for "no loadable segment seen". A program linked at 0x400000 has dlpi_addr 0
    // and lowest 0x400000, so its base becomes 0x400000.
    quintptr lowest = ~quintptr(0);
    for (int i = 0; i < AInfo->dlpi_phnum; ++i)
        if (AInfo->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<quintptr>(lowest, AInfo->dlpi_phdr[i].p_vaddr);
    // Returning 0 keeps dl_iterate_phdr going; another value would end the walk.
    if (lowest == ~quintptr(0)) return 0;
    TVMLoadedModule module;
    module.Base = AInfo->dlpi_addr + lowest;
    module.Path = QString::fromLocal8Bit(AInfo->dlpi_name ? AInfo->dlpi_name : "");
    // The program itself comes without a name.
    if (module.Path.isEmpty() && modules->isEmpty())
        module.Path = QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
    modules->append(module);
    return 0;
}

}  // namespace

pid_t VMCurrentThreadID() noexcept
{
    return rawThreadID();
}

pid_t VMMainThreadID() noexcept
{
    return ::getpid();
}

// Kept out of line so that it has a frame of its own for the 1 in 1 + ASkip. Of 10 frames, ASkip 1
// leaves 8; ASkip 20 is clamped to 10 and leaves none.
__attribute__((noinline)) TVMStackTrace VMCaptureStackTrace(int ASkip)
{
    void* frames[MaxFrames];
    const int count = ::backtrace(frames, MaxFrames);
    const int skip = std::clamp(1 + ASkip, 0, count);
    TVMStackTrace trace;
    trace.Generated = QDateTime::currentDateTime();
    trace.Lines = VMStackTraceLines(frames + skip, count - skip);
    return trace;
}

// Any exception, such as a failed allocation, becomes a null result, so callers must test the
// pointer.
__attribute__((noinline)) std::shared_ptr<const TVMRawStack> VMCaptureRawStack(int ASkip) noexcept
{
    try {
        void* frames[MaxFrames];
        const int count = ::backtrace(frames, MaxFrames);
        const int skip = std::clamp(1 + ASkip, 0, count);
        auto stack = std::make_shared<TVMRawStack>();
        stack->GeneratedMSecs = QDateTime::currentMSecsSinceEpoch();
        stack->Frames.assign(frames + skip, frames + count);
        return stack;
    } catch (...) {
        return nullptr;
    }
}

// Names are looked up among the modules loaded at this call, not at the time of the capture.
TVMStackTrace VMResolveStack(const TVMRawStack& AStack)
{
    TVMStackTrace trace;
    trace.Generated = QDateTime::fromMSecsSinceEpoch(AStack.GeneratedMSecs);
    trace.Lines = VMStackTraceLines(AStack.Frames.data(), int(AStack.Frames.size()));
    return trace;
}

std::optional<TVMStackTrace> VMCaptureThreadStackTrace(pid_t AThreadID, int ATimeoutMs)
{
    // The skip of 1 drops this routine's frame too.
    if (AThreadID == rawThreadID()) return VMCaptureStackTrace(1);

    std::lock_guard guard(g_captureLock);
    if (g_slotBroken || !installCaptureHandler()) return std::nullopt;
    VMPrepareStackTrace();
    g_slot.Count = 0;
    // The target goes in before the state, because csRequested is what opens the slot to the
    // handler.
    g_slot.Target.store(AThreadID);
    g_slot.State.store(csRequested);
    // tgkill takes the process ID as well, so a thread ID reused by another process is not hit. On
    // failure no handler will run, and the slot goes straight back to idle.
    if (::syscall(SYS_tgkill, ::getpid(), AThreadID, captureSignal()) != 0) {
        g_slot.State.store(csIdle);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (g_slot.State.load() != csDone) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            int expected = csRequested;
            // If the exchange fails, the handler has begun or just finished. The loop then goes
            // on, and an answer completed after the deadline is still used.
            if (g_slot.State.compare_exchange_strong(expected, csIdle)) return std::nullopt;
            // The thread is writing its frames right now: wait for the end of it, but not
            // forever; a thread stuck in the handler would still write into the slot, so
            // no further request may use it.
            if (now >= deadline + std::chrono::seconds(2)) {
                // With the default 500 ms this is reached about 2.5 seconds after the request.
                g_slotBroken = true;
                return std::nullopt;
            }
        }
        // A signal handler may not notify a condition variable, so the requester polls.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Frames 0 and 1 are the handler and the signal trampoline.
    const int skip = std::min(2, g_slot.Count);
    TVMStackTrace trace;
    trace.Generated = QDateTime::currentDateTime();
    // Built before the slot is released, as the lines are read straight from its frames.
    trace.Lines = VMStackTraceLines(g_slot.Frames + skip, g_slot.Count - skip);
    g_slot.Target.store(0);
    g_slot.State.store(csIdle);
    return trace;
}

QStringList VMStackTraceLines(void* const* AFrames, int ACount)
{
    QStringList lines;
    lines.reserve(ACount);
    for (int i = 0; i < ACount; ++i) lines.append(frameLine(AFrames[i]));
    return lines;
}

QStringList VMFormatStackTrace(const TVMStackTrace& ATrace)
{
    return QStringList{u"Stack list, generated "_s + ATrace.Generated.toString(u"yyyy/MM/dd hh:mm:ss"_s)} +
           ATrace.Lines;
}

QList<TVMLoadedModule> VMLoadedModules()
{
    QList<TVMLoadedModule> modules;
    ::dl_iterate_phdr(collectModule, &modules);
    // Sorted only after the walk, because collectModule gives the program's path to a nameless
    // module only while the list is empty.
    std::sort(modules.begin(), modules.end(),
              [](const TVMLoadedModule& A, const TVMLoadedModule& B) { return A.Base < B.Base; });
    return modules;
}

void VMPrepareStackTrace() noexcept
{
    static std::once_flag once;
    // Callers arriving together wait here until the first backtrace() is through.
    std::call_once(once, [] {
        void* frames[2];
        ::backtrace(frames, 2);
    });
}
