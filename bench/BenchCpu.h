#pragma once
// Holds the whole process to one CPU while it lives, as `taskset -c N` would: every thread
// of the process now, and every thread and child process started meanwhile (they inherit
// the mask). The CPU is the last one the process may use, the same for every holder, so
// that both sides of a comparison share it; the masks are put back after.

#include <QDir>
#include <QString>
#include <QStringList>

#include <sched.h>
#include <sys/types.h>

#include <vector>

class TBenchOneCpu
{
public:
    TBenchOneCpu()
    {
        CPU_ZERO(&FSaved);
        if (sched_getaffinity(0, sizeof(FSaved), &FSaved) != 0) return;
        FCpu = LastOf(FSaved);
        if (FCpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(FCpu, &one);
        for (const pid_t task : Tasks()) sched_setaffinity(task, sizeof(one), &one);
    }
    ~TBenchOneCpu()
    {
        if (FCpu < 0) return;
        for (const pid_t task : Tasks()) sched_setaffinity(task, sizeof(FSaved), &FSaved);
    }
    TBenchOneCpu(const TBenchOneCpu&) = delete;
    TBenchOneCpu& operator=(const TBenchOneCpu&) = delete;

    // The CPU held to; -1 when the mask could not be read.
    int Cpu() const { return FCpu; }

private:
    static int LastOf(const cpu_set_t& ASet)
    {
        for (int i = CPU_SETSIZE - 1; i >= 0; --i)
            if (CPU_ISSET(i, &ASet)) return i;
        return -1;
    }
    static std::vector<pid_t> Tasks()
    {
        std::vector<pid_t> tasks;
        for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            tasks.push_back(pid_t(name.toInt()));
        return tasks;
    }

    cpu_set_t FSaved;
    int FCpu = -1;
};

// Processors this process may run on.
inline int BenchCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}
