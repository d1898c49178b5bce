#pragma once
// Object names of Lanyx's dialogs and controls, by which the tests, the
// screenshots and accessibility tools find them. The controls of the main
// window and of the recording-mode dialog keep the control ids of their
// dialog templates as names, so that each can be followed back to its place
// in the original layout; controls added since have names that say what
// they are.
#include <array>

namespace ktr::widget {

// The main window (template 102).
inline constexpr char kMainWindow[] = "102";
inline constexpr char kSourceLabel[] = "1052";
inline constexpr char kSource[] = "1008";
inline constexpr char kOutputLabel[] = "1053";
inline constexpr char kOutput[] = "1010";
inline constexpr char kOpen[] = "1007";
inline constexpr char kSave[] = "1012";
inline constexpr char kMode[] = "1076";
inline constexpr char kMerge[] = "1082";
inline constexpr char kPointsLabel[] = "1054";
inline constexpr char kPoints[] = "1030";
inline constexpr char kQuit[] = "2";
inline constexpr char kStatusIcon[] = "65535";
inline constexpr char kStatus[] = "1014";
inline constexpr char kTabs[] = "1017";
inline constexpr char kChannelScroll[] = "1051";
inline constexpr char kChannelPage[] = "154";

// The recording-mode dialog (template 193).
inline constexpr char kModeDialog[] = "193";
inline constexpr char kTimeGroup[] = "1071";
inline constexpr char kStartLabel[] = "1059";
inline constexpr char kEndLabel[] = "1070";
inline constexpr char kSizeGroup[] = "1072";
inline constexpr char kSizeCombo[] = "1074";
inline constexpr char kSizeHint[] = "1080";
inline constexpr char kModeDefault[] = "1076";
inline constexpr char kModeApply[] = "1077";
inline constexpr char kModeCancel[] = "1078";
// The time fields (day, month, year, hour, minute, second) of the start and
// the end, and the labels of their columns.
inline constexpr std::array<const char*, 6> kStartFields = {"1057", "1058", "1060", "1061", "1062", "1063"};
inline constexpr std::array<const char*, 6> kEndFields = {"1064", "1065", "1066", "1067", "1068", "1069"};
inline constexpr std::array<const char*, 6> kFieldColumns = {"1085", "1086", "1087", "1088", "1089", "1090"};

}  // namespace ktr::widget
