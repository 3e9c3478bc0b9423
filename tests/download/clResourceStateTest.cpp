#include "download/clResourceState.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {
using Parts = std::vector<std::pair<qint64, qint64>>; // (position, length)

Parts partsOf(const TclResourceStateList &AList) {
    Parts parts;
    for (int i = 0; i < AList.Count(); ++i)
        parts.emplace_back(AList.Items(i)->ResourcePos(), AList.Items(i)->BytesToProceed());
    return parts;
}

// Feeds data blocks until the clock has moved on since the last reset, so that a rate exists.
void proceedUntilTimeHasPassed(TclResourceStateList &AList, TclResourceStateItem *AItem,
                               qint64 ABytesProceed) {
    do
        AList.UpdateProceed(AItem, ABytesProceed);
    while (AList.ElapsedTime() <= 0);
}
} // namespace

TEST(ResourceStateList, InitSplitsTheResourceIntoParts) {
    struct Case {
        qint64 threadCount;
        qint64 size;
        Parts parts;
    } cases[] = {
        {3, 10, {{0, 3}, {3, 3}, {6, 4}}},
        {1, 1000000, {{0, 1000000}}},
        {5, 2, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 2}}},
        {2, 0, {{0, 0}, {0, 0}}},
        {3, -1, {{0, 0}, {0, 0}, {0, 0}}},
        {4, 8192 * 4 + 3, {{0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 8195}}},
        {0, 100, {}},
        {-2, 100, {}},
        {2, 5000000000LL, {{0, 2500000000LL}, {2500000000LL, 2500000000LL}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threadCount << " threads, size " << c.size);
        TclResourceStateList list;
        list.Init(c.threadCount, c.size);
        EXPECT_EQ(partsOf(list), c.parts);
        EXPECT_EQ(list.ResourceSize(), c.size);
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_EQ(list.Items(i)->BytesProceed(), 0);
            EXPECT_EQ(list.Items(i)->Status(), psUnknown);
            EXPECT_EQ(list.Items(i)->ResourceState(), &list);
        }
    }
}

TEST(ResourceStateList, InitOnExistingPartsOnlyResetsStatusesAndStatistics) {
    TclResourceStateList list;
    list.Init(2, 1000);
    list.UpdateProceed(list.Items(0), 300);
    list.UpdateStatus(list.Items(0), psTerminated);
    list.UpdateStatus(nullptr, psErrors);

    list.Init(4, 5000);
    EXPECT_EQ(partsOf(list), (Parts{{0, 500}, {500, 500}}));
    EXPECT_EQ(list.ResourceSize(), 1000);
    EXPECT_EQ(list.Items(0)->BytesProceed(), 300);
    EXPECT_EQ(list.Items(0)->Status(), psUnknown);
    EXPECT_EQ(list.LastStatus(), psUnknown);
    EXPECT_EQ(list.Speed(), 0);
    EXPECT_EQ(list.ElapsedTime(), 0);

    // The speed of the new run counts only the bytes written after the reset.
    proceedUntilTimeHasPassed(list, list.Items(1), 200);
    EXPECT_EQ(list.BytesProceed(), 500);
    EXPECT_GT(list.Speed(), 0);
    EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 200, 1e-6);
    EXPECT_NEAR(list.RemainingTime() * list.Speed(), 1000 - 500, 1e-6);
}

TEST(ResourceStateList, LastStatusRanksThePartsAndFallsBackToTheListsOwn) {
    struct Case {
        std::vector<TclProcessStatus> parts;
        TclProcessStatus own;
        TclProcessStatus expected;
    } cases[] = {
        {{}, psUnknown, psUnknown},
        {{}, psFailed, psFailed},
        {{psSuccess, psProcess}, psUnknown, psProcess},
        {{psSuccess, psErrors}, psUnknown, psErrors},
        {{psFailed, psTerminated}, psUnknown, psTerminated},
        {{psErrors, psFailed}, psUnknown, psFailed},
        {{psTerminated, psProcess}, psUnknown, psProcess},
        {{psSuccess, psSuccess}, psErrors, psErrors},
        {{psSuccess, psSuccess}, psUnknown, psSuccess},
        {{psUnknown, psSuccess}, psUnknown, psSuccess},
        {{psUnknown, psUnknown}, psTerminated, psTerminated},
        {{psFailed}, psSuccess, psFailed},
        {{psProcess}, psErrors, psProcess},
    };
    for (const Case &c : cases) {
        TclResourceStateList list;
        for (const TclProcessStatus status : c.parts)
            list.UpdateStatus(list.Add(), status);
        list.UpdateStatus(nullptr, c.own);
        EXPECT_EQ(list.LastStatus(), c.expected)
            << "parts " << testing::PrintToString(c.parts) << ", own " << int(c.own);
    }
}

TEST(ResourceStateList, RemainingTimeNeedsASizeAndData) {
    TclResourceStateList unknownSize;
    unknownSize.Init(1, 0);
    proceedUntilTimeHasPassed(unknownSize, unknownSize.Items(0), 4096);
    EXPECT_GT(unknownSize.Speed(), 0);
    EXPECT_EQ(unknownSize.RemainingTime(), 0);

    TclResourceStateList beforeData;
    beforeData.Init(2, 100000);
    EXPECT_EQ(beforeData.Speed(), 0);
    EXPECT_EQ(beforeData.RemainingTime(), 0);
}

TEST(ResourceStateItem, SettersIgnoreNegativeValuesButProgressIsStoredAsGiven) {
    TclResourceStateList list;
    TclResourceStateItem *item = list.Add();
    item->SetResourcePos(10);
    item->SetBytesToProceed(20);
    item->SetBytesProceed(5);
    item->SetResourcePos(-1);
    item->SetBytesToProceed(-1);
    item->SetBytesProceed(-1);
    EXPECT_EQ(item->ResourcePos(), 10);
    EXPECT_EQ(item->BytesToProceed(), 20);
    EXPECT_EQ(item->BytesProceed(), 5);

    list.UpdateProceed(item, -3);
    EXPECT_EQ(item->BytesProceed(), -3);

    TclResourceStateList other;
    TclResourceStateItem *copy = other.Add();
    item->SetStatus(psErrors);
    copy->Assign(*item);
    EXPECT_EQ(copy->ResourcePos(), 10);
    EXPECT_EQ(copy->BytesToProceed(), 20);
    EXPECT_EQ(copy->BytesProceed(), -3);
    EXPECT_EQ(copy->Status(), psErrors);
    EXPECT_EQ(copy->ResourceState(), &other);
}

TEST(ResourceStateList, OnChangedFollowsEveryChangeButTheStatisticsReset) {
    TclResourceStateList list;
    int changes = 0;
    list.OnChanged = [&](TclResourceStateList *Sender) {
        EXPECT_EQ(Sender, &list);
        ++changes;
    };
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"Add", [&] { list.Add(); }},
        {"UpdateProceed", [&] { list.UpdateProceed(list.Items(0), 10); }},
        {"UpdateProceed without part", [&] { list.UpdateProceed(nullptr, 0); }},
        {"UpdateStatus", [&] { list.UpdateStatus(list.Items(0), psProcess); }},
        {"UpdateStatus without part", [&] { list.UpdateStatus(nullptr, psErrors); }},
        {"Delete", [&] { list.Delete(0); }},
        {"Clear", [&] { list.Clear(); }},
    };
    for (const auto &[name, step] : steps) {
        const int before = changes;
        step();
        EXPECT_EQ(changes, before + 1) << name;
    }
    list.Add();
    const int before = changes;
    list.InitStatistic();
    EXPECT_EQ(changes, before);
}

TEST(ResourceStateList, EmptyingTheListResetsItsStatistics) {
    TclResourceStateList list;
    list.Init(2, 100);
    proceedUntilTimeHasPassed(list, list.Items(0), 50);
    list.UpdateStatus(nullptr, psFailed);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Speed(), 0);
    EXPECT_EQ(list.ElapsedTime(), 0);
    EXPECT_EQ(list.LastStatus(), psUnknown);

    // A cleared list splits afresh.
    list.Init(1, 40);
    EXPECT_EQ(partsOf(list), (Parts{{0, 40}}));
}

TEST(ResourceStateList, AssignCopiesSizeAndParts) {
    TclResourceStateList source;
    source.Init(2, 10);
    source.UpdateProceed(source.Items(1), 4);
    source.UpdateStatus(source.Items(1), psSuccess);

    TclResourceStateList target;
    target.Init(3, 99);
    target.Assign(source);
    EXPECT_EQ(target.ResourceSize(), 10);
    EXPECT_EQ(partsOf(target), (Parts{{0, 5}, {5, 5}}));
    EXPECT_EQ(target.BytesProceed(), 4);
    EXPECT_EQ(target.Items(1)->Status(), psSuccess);
    EXPECT_EQ(target.Items(1)->ResourceState(), &target);
}

TEST(ResourceStateList, APartThatStartsOverCountsItsSpeedFromWhereItRestarted) {
    struct Case {
        qint64 restartedAt; // the part's count at its first report after the restart
        qint64 later;
    } cases[] = {{0, 2000}, {1000, 3000}, {4999, 5000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "restarted at " << c.restartedAt);
        TclResourceStateList list;
        list.Init(1, 0); // size unknown: one part without bound
        list.UpdateProceed(list.Items(0), 5000);
        list.InitStatistic(); // a new run begins with 5000 bytes done

        proceedUntilTimeHasPassed(list, list.Items(0), c.restartedAt);
        EXPECT_EQ(list.Speed(), 0);
        list.UpdateProceed(list.Items(0), c.later);
        EXPECT_GT(list.Speed(), 0);
        EXPECT_NEAR(list.Speed() * list.ElapsedTime(), c.later - c.restartedAt, 1e-6);
    }
}
