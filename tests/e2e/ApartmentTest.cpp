// SPDX-License-Identifier: MIT
// A Stage belongs to the thread that created it: calls from another thread are carried over to
// it, and a StopMove from a worker reaches a move that waits on the owner thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dll/BRELVON.h"
#include "platform/desktop/EventPump.h"
#include "tests/support/SimProcess.h"
#include "tests/support/StageFactory.h"

namespace {

class ApartmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stage_ = testsupport::createStageThroughFactory();
        ASSERT_NE(stage_, nullptr);
    }
    void TearDown() override
    {
        if (stage_ != nullptr) {
            EXPECT_EQ(stage_->vtbl->Release(stage_), 0u);
        }
    }

    std::string errorMsg()
    {
        char* text = nullptr;
        EXPECT_EQ(stage_->vtbl->get_ErrorMsg(stage_, &text), AUT_S_OK);
        std::string result = text == nullptr ? "" : text;
        aut_text_free(text);
        return result;
    }

    _Stage* stage_ = nullptr;
};

TEST_F(ApartmentTest, AStopMoveFromAWorkerThreadEndsAWaitedMove)
{
    SimProcess sim;
    sim.mapTo(4);
    std::int16_t port = 4;
    AutBool failed = AUT_TRUE;
    ASSERT_EQ(stage_->vtbl->Connect(stage_, &port, nullptr, &failed), AUT_S_OK);
    ASSERT_EQ(failed, AUT_FALSE) << errorMsg();
    ASSERT_EQ(stage_->vtbl->put_Xspeed(stage_, 1000), AUT_S_OK);

    AutStatus workerStatus = AUT_E_FAIL;
    AutBool workerResult = AUT_TRUE;
    bool moveSeen = false;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        // Only once the controller has the move: then the owner thread waits inside it.
        moveSeen = sim.waitForLine('<', "6,5,20000,0,1000,5000,.\r", 30000);
        std::int16_t speed = 0;
        workerStatus = stage_->vtbl->get_Xspeed(stage_, &speed);  // a carried-over read
        if (AUT_SUCCEEDED(workerStatus) && speed == 1000) {
            workerStatus = stage_->vtbl->StopMove(stage_, &workerResult);
        }
        workerDone = true;
    });

    double dx = 20000, dy = 0;  // 20 s at this speed, unless stopped
    AutBool moveFailed = AUT_FALSE;
    const AutStatus moveStatus = stage_->vtbl->MoveDist(stage_, &dx, &dy, nullptr, &moveFailed);
    // Should the move end some other way, the worker's calls still need this thread's pump.
    while (!workerDone) {
        desktop::EventPump::processPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();

    ASSERT_TRUE(moveSeen);
    EXPECT_EQ(workerStatus, AUT_S_OK);
    EXPECT_EQ(workerResult, AUT_FALSE);
    EXPECT_EQ(moveStatus, AUT_S_OK);
    EXPECT_EQ(moveFailed, AUT_TRUE);
    EXPECT_EQ(errorMsg().rfind(
                  "MoveDist - Stage movement has been interrupted via StopMove function!", 0),
              0u)
        << errorMsg();
    EXPECT_TRUE(sim.waitForLine('<', "6,0,.\r", 10000));

    ASSERT_EQ(stage_->vtbl->Disconnect(stage_, &failed), AUT_S_OK);
    EXPECT_EQ(failed, AUT_FALSE);
}

TEST_F(ApartmentTest, ReferencesMayBeTakenAndDroppedFromAnyThread)
{
    std::thread worker([this] {
        for (int i = 0; i < 1000; ++i) stage_->vtbl->AddRef(stage_);
        for (int i = 0; i < 1000; ++i) stage_->vtbl->Release(stage_);
    });
    for (int i = 0; i < 1000; ++i) stage_->vtbl->AddRef(stage_);
    for (int i = 0; i < 1000; ++i) stage_->vtbl->Release(stage_);
    worker.join();
    EXPECT_EQ(DllCanUnloadNow(), AUT_S_FALSE);  // the fixture's reference remains
}

TEST(Apartment, ACallToAnObjectWhoseThreadHasEndedFailsInsteadOfHanging)
{
    desktop::EventPump::ensureApplication();
    _Stage* stage = nullptr;
    std::thread owner([&stage] {
        AutClassFactory* factory = nullptr;
        if (DllGetClassObject(&brelvon::kStageClassId, &AUT_IID_CLASSFACTORY,
                              reinterpret_cast<void**>(&factory)) != AUT_S_OK) {
            return;
        }
        factory->vtbl->CreateInstance(factory, nullptr, &brelvon::kStageInterfaceId,
                                      reinterpret_cast<void**>(&stage));
        factory->vtbl->Release(factory);
    });
    owner.join();
    ASSERT_NE(stage, nullptr);
    std::int16_t speed = 0;
    EXPECT_EQ(stage->vtbl->get_Xspeed(stage, &speed), AUT_E_FAIL);
    EXPECT_EQ(stage->vtbl->Release(stage), 0u);
    EXPECT_EQ(DllCanUnloadNow(), AUT_S_OK);
}

}  // namespace
