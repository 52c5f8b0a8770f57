// The fixed texts of the application: captions, titles, file names and messages.
// Constants only.
#pragma once

#include <string_view>

#include "app/dd_version.h"

namespace dd::texts {

inline constexpr std::string_view kRecord = "录音";
inline constexpr std::string_view kPause = "暂停";
inline constexpr std::string_view kContinue = "继续";
inline constexpr std::string_view kStop = "停止";
inline constexpr std::string_view kStopPlayback = "停止回放";

inline constexpr std::string_view kTitleStartUp = "咚咚鸟录音工具" DD_VERSION_LABEL;
inline constexpr std::string_view kTitleRecording = "咚咚鸟" DD_VERSION_LABEL "【正在录音】";
inline constexpr std::string_view kTitlePaused = "咚咚鸟" DD_VERSION_LABEL "【暂停录音】";
inline constexpr std::string_view kTitleStopped = "咚咚鸟" DD_VERSION_LABEL "【停止录音】";
inline constexpr std::string_view kTitlePlaybackStopped = "咚咚鸟" DD_VERSION_LABEL "【停止回放】";
inline constexpr std::string_view kTitlePlaying = "咚咚鸟" DD_VERSION_LABEL "【正在播放】";

inline constexpr std::string_view kWorkingFile = "录音.wav";
// A recording's time-stamped name: "2013年9月8日14时5分3秒".
inline constexpr std::string_view kYear = "年";
inline constexpr std::string_view kMonth = "月";
inline constexpr std::string_view kDay = "日";
inline constexpr std::string_view kHour = "时";
inline constexpr std::string_view kMinute = "分";
inline constexpr std::string_view kSecond = "秒";
inline constexpr std::string_view kWavExtension = ".wav";
// Where recordings go when the program may not write beside itself: a folder of this name in
// the user's music folder.
inline constexpr std::string_view kMusicSubfolder = "咚咚鸟录音";
// Where a recording's audio goes while it is being made, beside the working file.
inline constexpr std::string_view kSpoolFile = "录音.wav.part";
// Why the computer is kept awake while a take runs: the desktop shows it to a user who wants to
// suspend.
inline constexpr std::string_view kKeepAwakeReason = "咚咚鸟录音工具正在录音";

inline constexpr std::string_view kStartFailed = "启动失败,请重新运行。";
inline constexpr std::string_view kNoticeTitle = "提示:";
inline constexpr std::string_view kSaveFailed = "保存失败：";
inline constexpr std::string_view kReason = "\n原因：";
inline constexpr std::string_view kKeptIn = "\n录音仍保存在：";
// A start that could not make its files: the folder it tried.
inline constexpr std::string_view kRecordingFolder = "\n录音文件夹：";
inline constexpr std::string_view kRecoveryFailed = "上次留下的录音未能全部恢复：\n";
inline constexpr std::string_view kDiskLow = "磁盘空间将满，录音已停止并保存。";
inline constexpr std::string_view kPauseFailed = "未能暂停，录音仍在进行。";
inline constexpr std::string_view kResumeFailed = "未能继续录音，录音仍在暂停。";
inline constexpr std::string_view kStopIncomplete = "录音已停止，但结尾的声音可能没有录全。";
inline constexpr std::string_view kPlaybackFailed = "未能回放录音：";
inline constexpr std::string_view kDeviceSilent =
    "录音设备没有送来声音，声音系统停住了录音。录音会在声音恢复后继续，请检查声音设置。";
// Audio lost in the middle of a take: "录音中途约有 15 秒的声音丢失了……".
inline constexpr std::string_view kAudioMissingBefore = "录音中途约有 ";
inline constexpr std::string_view kAudioMissingAfter =
    " 秒的声音丢失了（程序、电脑或声音系统停顿过）。";
// A second copy started in the folder of one that runs: the folder follows.
inline constexpr std::string_view kAlreadyRunning =
    "这个文件夹里已有一个咚咚鸟录音工具在运行，请用它的窗口录音：\n";

// Why something failed, for each kind of failure the recorder reports (see Failure); a failure
// of the system's is told in the system's own words.
inline constexpr std::string_view kHeldByAnotherRecorder = "文件正被另一个录音程序使用";
inline constexpr std::string_view kRecordingCutShort = "录音文件比录音短";
inline constexpr std::string_view kNothingToRename = "没有可改名的录音文件";
inline constexpr std::string_view kFileKeptReplaced = "文件不断被另一个进程替换";
inline constexpr std::string_view kNotARecording = "不是本程序的录音";
inline constexpr std::string_view kDeviceUnavailable = "无法打开录音设备";
inline constexpr std::string_view kDeviceNoAnswer = "录音设备没有回应";
inline constexpr std::string_view kOutputUnavailable = "无法打开放音设备";
inline constexpr std::string_view kOutputNoAnswer = "放音设备没有回应";
inline constexpr std::string_view kOutputBroke = "放音设备中途停止了播放";
inline constexpr std::string_view kFileUnreadable = "无法打开这个文件";
inline constexpr std::string_view kNoPlayableSound = "文件里没有可以播放的声音";
// Between the program's words for a failure and the system's own: "无法打开放音设备：<system's>".
inline constexpr std::string_view kSystemSays = "：";
// "录音所在磁盘只剩 12.3 MB，保存录音需要 45.6 MB"
inline constexpr std::string_view kDiskRoomLeft = "录音所在磁盘只剩 ";
inline constexpr std::string_view kDiskRoomNeeded = "，保存录音需要 ";
inline constexpr std::string_view kMegabytes = " MB";
// A file recovery left alone: "<file>: <why>", and where it was moved out of the way.
inline constexpr std::string_view kFileReason = ": ";
inline constexpr std::string_view kMovedAsideTo = "；已改名为 ";
inline constexpr std::string_view kNotMovedAside = "；无法移开：";

} // namespace dd::texts
