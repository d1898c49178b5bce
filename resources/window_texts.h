#pragma once
// Texts of the window's newer parts (menus, tooltips, progress details, the
// merge order, the messages that used to be fixed English or Russian
// strings), in English, German and Russian. They live beside the string
// table under ids from 1000 on, so that "def.slf" can replace them as well.
namespace ktr {

enum WindowText : int {
    kFirstWindowText = 1000,
    kTxtMenuFile = 1000,
    kTxtMenuOpen,
    kTxtMenuRecent,
    kTxtMenuSave,
    kTxtMenuMerge,
    kTxtMenuQuit,
    kTxtMenuSettings,
    kTxtMenuMode,
    kTxtMenuLanguage,
    kTxtMenuHelp,
    kTxtMenuAbout,        // 1010
    kTxtAboutText,        // %1 version
    kTxtRecentClear,
    kTxtRecentNone,
    kTxtSelectAll,
    kTxtSelectNone,
    kTxtSummary,          // %1 configurations, %2 channels, %3 duration
    kTxtChannelTip,       // %1 number, %2 title, %3 kind, %4 format, %5 options
    kTxtPointTip,         // %1 configuration name, %2 channels, %3 date and time
    kTxtFilesWritten,
    kTxtKept,             // 1020
    kTxtDeletePartial,
    kTxtResume,
    kTxtProgressFile,     // %1 file name
    kTxtProgressBytes,    // %1 bytes
    kTxtProgressRemaining,// %1 time
    kTxtSizeNotPositive,
    kTxtSizeNotNumber,    // %1 the typed text
    kTxtUnknownExtension,
    kTxtOggUnsupported,
    kTxtEncodingError,    // 1030
    kTxtWavTooLarge,
    kTxtDialogNotCreated,
    kTxtStreamFiles,      // no longer shown (Open names its files as Merge does); keeps the later ids
    kTxtKtrFiles,
    kTxtMergeOrderTitle,
    kTxtMergeOrderHint,
    kTxtUp,
    kTxtDown,
    kTxtTimeBackwards,    // %1 file, %2 previous file
    kTxtMerging,          // 1040
    kTxtChannelList,
    kTxtScrollChannels,
    kTxtStatusIcon,
    kTxtNoTime,
    kTxtNothingWritten,
    kTxtTipOpen,
    kTxtTipSave,
    kTxtTipMode,
    kTxtTipMerge,
    kTxtTipQuit,          // 1050
    kTxtTipPoints,
    kTxtTipSource,
    kTxtTipOutput,
    kTxtMergeOutputTitle,
    kTxtConfigurationsUnknown,
    kTxtTimelineReading,   // %1 percent
    kTxtTimelineFailed,
    kTxtTimelineNothing,
    kTxtTimelineLevel,     // %1 channel, %2 level
    kTxtTimelineMark,
    kTxtTimelineBands,
    kTxtTimelineMarks,
    kTxtTimelineTip,
    kTxtTimeline,
    kTxtCameraPreview,
    // Saving the same from other recordings.
    kTxtMenuSaveOthers,   // 1066
    kTxtBatchTitle,
    kTxtBatchWhat,        // %1 channels, %2 time range, %3 size limit
    kTxtBatchWholeRange,
    kTxtBatchNoLimit,
    kTxtBatchRecordings,
    kTxtBatchAdd,
    kTxtBatchRemove,
    kTxtBatchMatch,
    kTxtBatchByNumber,
    kTxtBatchByTitle,     // 1076
    kTxtBatchFolder,
    kTxtBatchBrowse,
    kTxtBatchName,
    kTxtBatchNameTip,
    kTxtBatchOverwrite,
    kTxtBatchStart,
    kTxtBatchProgress,    // %1 index, %2 count, %3 file name
    kTxtBatchSummaryTitle,
    kTxtBatchFile,
    kTxtBatchResult,      // 1086
    kTxtBatchBytes,
    kTxtBatchCounts,      // %1 recordings, %2 saved, %3 skipped, %4 failed
    kTxtBatchSaved,
    kTxtBatchNoChannel,   // %1 the channel: number, kind and title
    kTxtBatchEndsBefore,
    kTxtBatchStartsAfter,
    kTxtBatchFailed,      // %1 why
    kTxtBatchCancelled,
    kTxtBatchNotRun,
    kTxtBatchNoInputs,    // 1096
    kTxtBatchSameOutput,  // %1 and %2 recordings, %3 output
    kTxtBatchFormat,
    kTxtBatchRange,       // %1 start, %2 end
    kTxtBatchExists,      // 1100
    // Names of the output formats the string table's save filter lacks.
    kTxtFormatFlac,
    kTxtFormatMkv,
    kTxtFormatMp4,
    kTxtFormatSrt,
    kTxtFormatVtt,
    // The first entry of the compressor choice for a film: the container's default.
    kTxtCodecCopy,        // MKV: the pictures copied
    kTxtCodecH264,        // MP4: H.264
    // The Save dialog's check box (a manifest beside the outputs).
    kTxtWriteManifest,
    // The save scope line beside Save.
    kTxtScope,            // %1 source, %2 point, %3 range, %4 channels, %5 format
    kTxtScopeNothing,
    kTxtScopeWhole,
    kTxtScopeFrom,        // %1 start
    kTxtScopeChannels,    // %1 ticked, %2 in the configuration
    kTxtScopeFormatUnknown,
    kTxtPointFoundBySave,
    // A time range refused before a save.
    kTxtRangeEndsBeforeStart,
    kTxtRangeEndsBeforeFirst,
    kTxtRangeStartsAfterLast,
    kTxtFinishing,
    // Names of the output formats the window used to read from the save
    // filter text (187); with kTxtKtrFiles and kTxtFormatFlac.. every row of
    // the format table names its text.
    kTxtFormatText,       // 1121
    kTxtFormatWav,
    kTxtFormatOgg,
    kTxtFormatAvi,
    kTxtAllFiles,         // the Open dialog's second filter
    // The compressor choice.
    kTxtCodecTitle,
    kTxtCodecPrompt,
    kTxtCodecUncompressedAvi,
    kTxtCodecUncompressedFilm,
    // The timeline's verdict on a recording without gaps.
    kTxtTimelineWhole,    // 1130
    kTxtTimelineWholeIndexed,
    // The Save dialog's WAV choice.
    kTxtKeepTime,
    kTxtKeepTimeTip,
    // Names a screen reader says.
    kTxtProgressName,     // the progress bar
    kTxtScopeName,        // the scope line beside Save
    // The timeline's verdict on a recording that is not whole.
    kTxtVerdictNoConfiguration,
    kTxtVerdictNoTime,
    kTxtVerdictGaps,       // %1 gaps, %2 seconds missing
    kTxtVerdictBackwards,  // %1 times
    kTxtVerdictDamage,     // %1 stretches, %2 bytes skipped
    kTxtVerdictTruncated,
    kLastWindowText = kTxtVerdictTruncated,
};

enum class ETextLanguage;
// The text of a window text id in a language; null for other ids.
const char* WindowTextFor(ETextLanguage language, int id);

}  // namespace ktr
