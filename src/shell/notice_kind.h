#pragma once

// What the left link of a completion notice offers. The numbers are the notice kinds the rest of the
// program has always passed; they never change.
enum class TNoticeKind : int {
    None = 0,     // no left link
    Convert = 1,  // "Convert" the finished download
    Play = 2,     // "Play" the finished file
};
