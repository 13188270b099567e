// The publisher: the order of deliveries against subscriptions queued between events, a
// subscriber's exception, and unsubscriptions from other threads while events stream.
#include "App/Publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace PublisherTest_test {

using Publisher = App::Publisher<App::Event>;
using EventPointer = Publisher::EventPointer;

struct Note : App::Event {
    explicit Note(std::string text) : text(std::move(text)) {}
    std::string text;
};
struct Other : App::Event {};
struct Trigger : App::Event {};

// The object is an Rc::Heap<Note>, and that exact class is what a subscribe<Note> subscription
// matches.
EventPointer note(const std::string& text)
{
    return Rc::Heap<Note>::create(text);
}

// Trigger, Other and any event that is no Note give "other", which is where log lines such as
// "run:other" and "c:other" come from.
std::string textOf(const EventPointer& event)
{
    const auto* n = dynamic_cast<const Note*>(event.get());
    return n ? n->text : "other";
}

// A subscriber that writes "<name>:<text>" into a shared log and runs an action of the test.
struct Recorder {
    Recorder(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    void onEvent(const EventPointer& event)
    {
        // Written before the action runs, so a call whose action throws or publishes has already
        // left its line in the log.
        log.push_back(name + ":" + textOf(event));
        if (action) {
            action(event);
        }
    }
    std::string name;
    std::vector<std::string>& log;
    std::function<void(const EventPointer&)> action;
};

// One publisher with three recorders that share a log. `log` stands before the recorders because
// they bind a reference to it while the scene is constructed.
struct Scene {
    explicit Scene(bool allowSeveral) : publisher(allowSeveral) {}
    Publisher publisher;
    std::vector<std::string> log;
    Recorder a{"a", log};
    Recorder b{"b", log};
    Recorder c{"c", log};
    // Runs `steps` inside a dispatch, so that whatever they queue waits behind each other.
    void duringDispatch(std::function<void()> steps)
    {
        // Trigger serves only to get a dispatch going. The publish calls the runner, whose action
        // makes the requests of `steps` while that delivery is still under way, and the queue is
        // worked off before the publish returns.
        Recorder runner("run", log);
        runner.action = [&](const EventPointer&) { steps(); };
        publisher.subscribe<Trigger>(&runner, &Recorder::onEvent);
        publisher.publish(Rc::Heap<Trigger>::create());
        // The runner is a local object, so its subscription must end before this function does.
        publisher.unsubscribe<Trigger>(&runner, &Recorder::onEvent);
        // Removes "run:other". That line is the first one only if nothing was logged before the
        // call, so a case must not publish to a recorder ahead of duringDispatch.
        log.erase(log.begin()); // the runner's own line
    }
};

// One row of the table test: `run` drives a new scene, and `expected` is the complete log it must
// leave, in order.
struct EdgeCase {
    const char* name;
    bool allowSeveral;
    std::function<void(Scene&)> run;
    std::vector<std::string> expected;
};

TEST(Publisher, EdgeCases)
{
    const std::vector<EdgeCase> cases = {
        {"a subscription queued behind events does not receive them",
         true,
         [](Scene& s) {
             s.duringDispatch([&] {
                 s.publisher.publish(note("before"));
                 // Answers true although the subscription still waits in the queue behind
                 // "before". That event finds no subscriber, and only "after" reaches a.
                 EXPECT_TRUE(s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent));
                 s.publisher.publish(note("after"));
             });
         },
         {"a:after"}},
        {"an unsubscription overtakes the events queued before it",
         true,
         [](Scene& s) {
             s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
             s.publisher.subscribe<Note>(&s.b, &Recorder::onEvent);
             s.duringDispatch([&] {
                 s.publisher.publish(note("1"));
                 s.publisher.publish(note("2"));
                 // Both events are still waiting when this is called. Were it to take its turn
                 // behind them, the log would also hold "a:1" and "a:2".
                 s.publisher.unsubscribe<Note>(&s.a, &Recorder::onEvent);
             });
         },
         {"b:1", "b:2"}},
        {"an event being delivered still reaches a handler unsubscribed by an earlier one",
         true,
         [](Scene& s) {
             s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
             s.publisher.subscribe<Note>(&s.b, &Recorder::onEvent);
             // The recorder a was subscribed first and is called first, so it removes b in the
             // middle of the delivery of "1". That delivery still goes on to b, and the removal
             // shows from "2" onwards.
             s.a.action = [&](const EventPointer& event) {
                 if (textOf(event) == "1") {
                     s.publisher.unsubscribe<Note>(&s.b, &Recorder::onEvent); // returns at once
                     s.log.push_back("unsubscribed");
                 }
             };
             s.publisher.publish(note("1"));
             s.publisher.publish(note("2"));
         },
         {"a:1", "unsubscribed", "b:1", "a:2"}},
        {"an unsubscription withdraws the same handler's subscription still waiting in the queue",
         true,
         [](Scene& s) {
             s.duringDispatch([&] {
                 s.publisher.publish(note("1"));
                 s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
                 s.publisher.subscribe<Note>(&s.b, &Recorder::onEvent);
                 // Cancels the queued subscription of a and leaves that of b alone. "1" was queued
                 // ahead of both and reaches nobody, so "2" is the first event with a receiver,
                 // and that is b.
                 s.publisher.unsubscribe<Note>(&s.a, &Recorder::onEvent);
             });
             s.publisher.publish(note("2"));
         },
         {"b:2"}},
        {"a subscription asked for after an unsubscription stays",
         true,
         [](Scene& s) {
             s.duringDispatch([&] {
                 // There is nothing to remove yet. The unsubscription must not linger and cancel
                 // the subscription requested after it.
                 s.publisher.unsubscribe<Note>(&s.a, &Recorder::onEvent);
                 s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
             });
             s.publisher.publish(note("1"));
         },
         {"a:1"}},
        {"a handler that publishes does not recurse",
         true,
         [](Scene& s) {
             s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
             s.publisher.subscribe<Note>(&s.b, &Recorder::onEvent);
             s.publisher.subscribe<Other>(&s.c, &Recorder::onEvent);
             // Both events published here wait until "1" has reached b as well. With recursion the
             // log would read a:1, c:other, a:2, b:2, b:1 instead.
             s.a.action = [&](const EventPointer& event) {
                 if (textOf(event) == "1") {
                     s.publisher.publish(Rc::Heap<Other>::create());
                     s.publisher.publish(note("2"));
                 }
             };
             s.publisher.publish(note("1"));
         },
         {"a:1", "b:1", "c:other", "a:2", "b:2"}},
        {"the same handler subscribed twice is called twice; one unsubscription removes one",
         true,
         [](Scene& s) {
             // Both subscriptions are queued in the same dispatch, so this also shows that equal
             // ones waiting together are not merged. The deliveries then fall from two for "1" to
             // one for "2" and none for "3".
             s.duringDispatch([&] {
                 EXPECT_TRUE(s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent));
                 EXPECT_TRUE(s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent));
             });
             s.publisher.publish(note("1"));
             s.publisher.unsubscribe<Note>(&s.a, &Recorder::onEvent);
             s.publisher.publish(note("2"));
             s.publisher.unsubscribe<Note>(&s.a, &Recorder::onEvent);
             s.publisher.publish(note("3"));
         },
         {"a:1", "a:1", "a:2"}},
        {"a single subscriber: a second one is refused until the first has gone",
         false,
         [](Scene& s) {
             EXPECT_TRUE(s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent));
             // Repeating the same handler counts as success but adds no second delivery: "1" is
             // logged once. In a publisher that allows several, the same repeat would log it
             // twice.
             EXPECT_TRUE(s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent)); // already there
             EXPECT_FALSE(s.publisher.subscribe<Note>(&s.b, &Recorder::onEvent));
             s.publisher.publish(note("1"));
             s.publisher.unsubscribe<Note>(&s.a, &Recorder::onEvent);
             EXPECT_TRUE(s.publisher.subscribe<Note>(&s.b, &Recorder::onEvent));
             s.publisher.publish(note("2"));
         },
         {"a:1", "b:2"}},
        {"an event nobody subscribes to is consumed",
         true,
         [](Scene& s) {
             s.publisher.subscribe<Other>(&s.a, &Recorder::onEvent);
             const EventPointer event = note("1");
             s.publisher.publish(event);
             // The local `event` holds the one remaining reference, so the publisher has dropped
             // its own even though no handler took the event.
             EXPECT_EQ(event->getRefCount(), 1);
             EXPECT_EQ(s.publisher.queued(), 0u);
         },
         {}},
        {"the type is the exact heap class, with no base-class matching",
         true,
         [](Scene& s) {
             // The published object is an Rc::Heap<Note>. Neither its base class App::Event in the
             // heap wrapper nor the bare Note is that class, so both handlers stay silent.
             s.publisher.subscribe(typeid(Rc::Heap<App::Event>), Publisher::Handler(&s.a, &Recorder::onEvent));
             s.publisher.subscribe(typeid(Note), Publisher::Handler(&s.b, &Recorder::onEvent));
             s.publisher.publish(note("1"));
         },
         {}},
        {"handlers differ by object and by function",
         true,
         [](Scene& s) {
             // Gives one object two handler functions with distinguishable lines: onOther writes
             // "t!1" and onEvent writes "t:1".
             struct Twin : Recorder {
                 using Recorder::Recorder;
                 void onOther(const EventPointer& event) { log.push_back(name + "!" + textOf(event)); }
             };
             Twin twin("t", s.log);
             s.publisher.subscribe<Note>(&twin, &Twin::onOther);
             s.publisher.subscribe<Note>(static_cast<Recorder*>(&twin), &Recorder::onEvent);
             s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
             // Must remove only the pair of twin and onOther. The same object with onEvent and
             // another object with onEvent both stay, hence "t:1" and "a:1".
             s.publisher.unsubscribe<Note>(&twin, &Twin::onOther);
             s.publisher.publish(note("1"));
             // `twin` ends with this lambda while the publisher lives on in the scene, so its last
             // subscription has to go first.
             s.publisher.unsubscribe<Note>(static_cast<Recorder*>(&twin), &Recorder::onEvent);
         },
         {"t:1", "a:1"}},
    };
    for (const EdgeCase& edge : cases) {
        SCOPED_TRACE(edge.name);
        // A new scene for each row keeps subscriptions, queue and log from reaching the next one.
        Scene scene(edge.allowSeveral);
        edge.run(scene);
        EXPECT_EQ(scene.log, edge.expected);
    }
}

TEST(Publisher, ASubscribersExceptionReachesTheDispatcherAndTheQueuedEventsWaitForTheNextPublish)
{
    Scene s(true);
    s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
    s.publisher.subscribe<Note>(&s.b, &Recorder::onEvent);
    s.a.action = [](const EventPointer& event) {
        if (textOf(event) == "bad") {
            throw std::runtime_error("subscriber failed");
        }
    };
    // Kept in a variable so that its reference count can be read after the failed delivery.
    const EventPointer bad = note("bad");
    Recorder runner("run", s.log);
    // Queues four entries behind the trigger: "bad", "1", "2" and the subscription of c. The
    // exception at "bad" uses up the first and leaves three.
    runner.action = [&](const EventPointer&) {
        s.publisher.publish(bad);
        s.publisher.publish(note("1"));
        s.publisher.publish(note("2"));
        // Applied although the loop ends in the exception.
        s.publisher.subscribe<Note>(&s.c, &Recorder::onEvent);
    };
    s.publisher.subscribe<Trigger>(&runner, &Recorder::onEvent);
    EXPECT_THROW(s.publisher.publish(Rc::Heap<Trigger>::create()), std::runtime_error);
    EXPECT_EQ(s.log, (std::vector<std::string>{"run:other", "a:bad"})); // b never saw "bad"
    // The interrupted delivery must release its reference too.
    EXPECT_EQ(bad->getRefCount(), 1);
    EXPECT_EQ(s.publisher.queued(), 3u); // "1", "2" and the subscription of c

    s.log.clear();
    // Goes to the end of the queue and restarts the dispatch. "1" and "2" reach a and b, then c is
    // subscribed, and so "3" is the first event that c receives.
    s.publisher.publish(note("3"));
    EXPECT_EQ(s.log, (std::vector<std::string>{"a:1", "b:1", "a:2", "b:2", "a:3", "b:3", "c:3"}));
}

TEST(Publisher, ANullEventThrowsAndThePublisherStaysUsable)
{
    Scene s(true);
    s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
    EXPECT_THROW(s.publisher.publish(EventPointer()), Lang::NullPointerException);
    s.publisher.publish(note("1"));
    EXPECT_EQ(s.log, std::vector<std::string>{"a:1"});
}

TEST(Publisher, AHandlerThatUnsubscribesItselfIsCalledNoMore)
{
    Scene s(true);
    s.publisher.subscribe<Note>(&s.a, &Recorder::onEvent);
    // Runs inside the very call it ends, so the unsubscription must not wait for that call to
    // finish, or the thread would wait for itself.
    s.a.action = [&](const EventPointer&) { s.publisher.unsubscribe<Note>(&s.a, &Recorder::onEvent); };
    s.publisher.publish(note("1"));
    s.publisher.publish(note("2"));
    EXPECT_EQ(s.log, std::vector<std::string>{"a:1"});
}

// A subscriber on the heap that fails the test when it is called after its unsubscription
// returned; a sanitizer reports a call after its deletion.
struct Guarded {
    void onEvent(const EventPointer&)
    {
        EXPECT_FALSE(gone.load());
        // exchange answers the previous value, so only the first call wakes the waiting thread.
        if (!called.exchange(true)) {
            called.notify_all();
        }
    }
    std::atomic<bool> called{false};
    std::atomic<bool> gone{false};
};

// Removes itself in each call, so a second call would mean that its unsubscription had no effect.
// The counter is atomic because either thread may be the one that dispatches.
struct SelfRemover {
    explicit SelfRemover(Publisher& publisher) : publisher(publisher) {}
    void onEvent(const EventPointer&)
    {
        ++calls;
        publisher.unsubscribe<Note>(this, &SelfRemover::onEvent);
    }
    Publisher& publisher;
    std::atomic<int> calls{0};
};

TEST(Publisher, NoCallReachesASubscriberAfterItsUnsubscriptionFromAnotherThreadReturned)
{
    Publisher publisher(true);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int round = 0; round < 200; ++round) {
            auto subscriber = std::make_unique<Guarded>();
            publisher.subscribe<Note>(subscriber.get(), &Guarded::onEvent);
            // Blocks until some event arrives, so the main thread has to keep publishing until
            // `done` is set.
            subscriber->called.wait(false); // the stream reached it
            // Has to outlast a call still running on the other thread, including its notify_all,
            // because the subscriber is deleted right afterwards.
            publisher.unsubscribe<Note>(subscriber.get(), &Guarded::onEvent);
            subscriber->gone = true;
            subscriber.reset();
        }
        done = true;
    });
    int published = 0;
    while (!done.load()) {
        // A handler that unsubscribes itself on whichever thread dispatches meanwhile. This
        // thread may not be the one dispatching, so it unsubscribes too before the handler goes.
        SelfRemover remover(publisher);
        publisher.subscribe<Note>(&remover, &SelfRemover::onEvent);
        publisher.publish(note(std::to_string(++published)));
        // The second event would expose a handler still subscribed after its first call.
        publisher.publish(note(std::to_string(++published)));
        publisher.unsubscribe<Note>(&remover, &SelfRemover::onEvent);
        // Zero calls are possible too: while the other thread dispatches, both events may still be
        // queued when the unsubscription overtakes them.
        EXPECT_LE(remover.calls.load(), 1);
    }
    other.join();
}

TEST(Publisher, AnUnsubscriptionLeftQueuedByAnExceptionIsDispatchedByTheWaitingThread)
{
    Publisher publisher(true);
    std::vector<std::string> log;
    Recorder gone("gone", log);
    publisher.subscribe<Note>(&gone, &Recorder::onEvent);
    Recorder thrower("thrower", log);
    // Declared outside the action so that the thread can still be joined after the exception has
    // left it.
    std::thread other;
    thrower.action = [&](const EventPointer&) {
        // The trigger is still being delivered on this thread, so the new thread's unsubscription
        // has to queue and wait.
        other = std::thread([&] { publisher.unsubscribe<Note>(&gone, &Recorder::onEvent); });
        // Bounds the wait, so that an unsubscription that never shows up in the queue cannot spin
        // here forever.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (publisher.queued() == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield(); // until the unsubscription waits in the queue
        }
        throw std::runtime_error("subscriber failed");
    };
    publisher.subscribe<Trigger>(&thrower, &Recorder::onEvent);
    EXPECT_THROW(publisher.publish(Rc::Heap<Trigger>::create()), std::runtime_error);
    // The dispatching thread has left by its exception, so the waiting thread must work off the
    // queue itself. Otherwise this join would hang.
    other.join(); // returns without another publish
    EXPECT_FALSE(publisher.isSubscribed(typeid(Rc::Heap<Note>), Publisher::Handler(&gone, &Recorder::onEvent)));
    // Finds no subscriber any more, so the log keeps only the line written before the exception.
    publisher.publish(note("1"));
    EXPECT_EQ(log, std::vector<std::string>{"thrower:other"});
}

} // namespace PublisherTest_test
