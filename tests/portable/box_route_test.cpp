/*
 * Tables pin down two decisions about message boxes. ChooseBoxRoute picks where a box goes from
 * the station's visibility, the session of the process and the console session; AnswerFromSession
 * turns the result of a box shown in another session into a button or kNoAnswer. Both take plain
 * values, so the rows need no second session or signed-in user.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "service/box_route.h"

using kestrelon::AnswerFromSession;
using kestrelon::BoxRoute;
using kestrelon::ChooseBoxRoute;
using kestrelon::kNoAnswer;
using kestrelon::kNoSession;

// With a visible station the route is Window unless the process is in session 0 and the console is
// not: process 2 with console 1 stays Window, process 0 with console 1 becomes ConsoleSession.
// Without a visible station equal sessions do not help: 0 and 0 still give ConsoleSession.
TEST(BoxRoute, ShownWhereSomeoneSeesItElseSentToTheConsoleElseNobody) {
  struct Case {
    const char* name;
    bool visible;
    uint32_t process, console;
    BoxRoute expected;
  } cases[] = {
      {"Wine, or a user's own process", true, 1, 1, BoxRoute::Window},
      {"a user's process while the console is another session", true, 2, 1, BoxRoute::Window},
      {"a user's process with nobody at the console", true, 2, kNoSession, BoxRoute::Window},
      {"interactive service before Vista (console is session 0)", true, 0, 0, BoxRoute::Window},
      {"interactive service in session 0 since Vista", true, 0, 1, BoxRoute::ConsoleSession},
      {"service without a visible station", false, 0, 1, BoxRoute::ConsoleSession},
      {"service without a visible station, console session 0", false, 0, 0,
       BoxRoute::ConsoleSession},
      {"interactive service in session 0, nobody signed in", true, 0, kNoSession,
       BoxRoute::Nobody},
      {"service without a visible station, nobody signed in", false, 0, kNoSession,
       BoxRoute::Nobody},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseBoxRoute(c.visible, c.process, c.console), c.expected) << c.name;
}

TEST(BoxRoute, SessionAnswersAreTheButtonPressedOrNoAnswer) {
  struct Case {
    bool delivered;
    uint32_t response;
    int expected;
  } cases[] = {
      {true, 1, 1},                   // IDOK
      {true, 2, 2},                   // IDCANCEL
      {true, 4, 4},                   // IDRETRY
      {true, 6, 6},                   // IDYES
      {true, 32000, kNoAnswer},       // IDTIMEOUT: nobody pressed a button in time
      {true, 32001, kNoAnswer},       // IDASYNC: not waited for
      {true, 0, kNoAnswer},           // no button
      {true, 8, kNoAnswer},           // IDCLOSE, and values no box button has
      {false, 4, kNoAnswer},          // the call failed: whatever came back is not an answer
      {false, 0, kNoAnswer},
  };
  // The rows carry no name, so a failure prints both inputs to tell which row it was.
  for (const Case& c : cases)
    EXPECT_EQ(AnswerFromSession(c.delivered, c.response), c.expected)
        << "delivered " << c.delivered << " response " << c.response;
}
