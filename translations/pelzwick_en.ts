<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>pelzwick::CRtpAnalysisDialog</name>
    <message>
        <source>RTPストリーム解析</source>
        <translation>RTP stream analysis</translation>
    </message>
    <message>
        <source>次の問題 (F3)</source>
        <translation>Next problem (F3)</translation>
    </message>
    <message>
        <source>CSV保存...</source>
        <translation>Save CSV...</translation>
    </message>
    <message>
        <source>RTPストリームを選んで実行すると、そのパケットが表示されます。</source>
        <translation>Follow an RTP stream in a run to list its packets here.</translation>
    </message>
    <message>
        <source>%1 パケット、問題 %2 件: ロス %3、重複 %4、入替 %5、リスタート %6、無音 %7 秒</source>
        <translation>%1 packets, %2 with a problem: lost %3, duplicated %4, reordered %5, restarts %6, silent %7 s</translation>
    </message>
    <message>
        <source>（パケットメモリを超えた最初の %1 パケットは含みません）</source>
        <translation> (without the first %1 packets, beyond the packet memory)</translation>
    </message>
    <message>
        <source>CSV保存</source>
        <translation>Save CSV</translation>
    </message>
    <message>
        <source>CSV ファイル (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>%1 に書き込めません: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
</context>
<context>
    <name>pelzwick::CRtpPacketModel</name>
    <message>
        <source>パケット番号</source>
        <translation>Packet</translation>
    </message>
    <message>
        <source>到着時刻</source>
        <translation>Arrival</translation>
    </message>
    <message>
        <source>シーケンス番号</source>
        <translation>Sequence number</translation>
    </message>
    <message>
        <source>間隔[ms]</source>
        <translation>Delta [ms]</translation>
    </message>
    <message>
        <source>ジッター[ms]</source>
        <translation>Jitter [ms]</translation>
    </message>
    <message>
        <source>状態</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>SSRC変更</source>
        <translation>SSRC change</translation>
    </message>
    <message>
        <source>%1秒の無音の後</source>
        <translation>after %1 s of silence</translation>
    </message>
    <message>
        <source>リスタート</source>
        <translation>restart</translation>
    </message>
    <message>
        <source>前に%1個ロス</source>
        <translation>%1 lost before</translation>
    </message>
    <message>
        <source>重複</source>
        <translation>duplicate</translation>
    </message>
    <message>
        <source>重複(3回目以降)</source>
        <translation>extra copy</translation>
    </message>
    <message>
        <source>入替</source>
        <translation>reordered</translation>
    </message>
    <message>
        <source>番号の飛び(数えない)</source>
        <translation>sequence jump (not counted)</translation>
    </message>
    <message>
        <source>判定待ち</source>
        <translation>waiting for the next second</translation>
    </message>
</context>
<context>
    <name>CAboutDialog</name>
    <message>
        <location filename="../src/ui/dialogs/about_dialog.cpp" line="23"/>
        <source>バージョン情報 Pelzwick</source>
        <translation>About Pelzwick</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/about_dialog.cpp" line="27"/>
        <source>Pelzwick Version %1</source>
        <translation>Pelzwick Version %1</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/about_dialog.cpp" line="28"/>
        <source>Last Update: 2004/03/04</source>
        <translation>Last Update: 2004/03/04</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/about_dialog.cpp" line="31"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CPacketPageDialog</name>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="70"/>
        <source>%1 (先頭の %2 パケットはメモリの上限のため保持していません)</source>
        <translation>%1 (the first %2 packets are not kept: packet memory limit reached)</translation>
    </message>
</context>
<context>
    <name>CPelzwickView</name>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="144"/>
        <source>[フレーム %1  ドロップ %2  %3]</source>
        <translation>[frames %1  dropped %2  %3]</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="45"/>
        <source>キャプチャーには権限が必要です。README の「Live capture permissions」のとおり、管理者が pelzwick グループにキャプチャーを許可し (dpkg-reconfigure pelzwick-report)、そのグループに入れてもらうか、root で実行してください。</source>
        <translation>Capturing needs privileges. As &quot;Live capture permissions&quot; in the README says, the administrator allows the pelzwick group to capture (dpkg-reconfigure pelzwick-report) and adds you to it; or run as root.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="207"/>
        <source>キャプチャーデータ</source>
        <translation>Capture Data</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="210"/>
        <source> - リンクタイプ %1 のフレームはデコードしていません</source>
        <translation> - frames of link type %1 are not decoded</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="318"/>
        <source>RTPチェック</source>
        <translation>RTP Check</translation>
    </message>
</context>
<context>
    <name>pelzwick::CCaptureDataDialog</name>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="178"/>
        <source>キャプチャーデータ</source>
        <translation>Capture Data</translation>
    </message>
</context>
<context>
    <name>pelzwick::CCaptureStartDialog</name>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="159"/>
        <source>キャプチャー オプション</source>
        <translation>Capture Options</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="162"/>
        <source>キャプチャー</source>
        <translation>Capture</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="175"/>
        <source>インターフェース(物理)</source>
        <translation>Interface (physical)</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="177"/>
        <source>インターフェース(論理)</source>
        <translation>Interface (logical)</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="179"/>
        <source>フィルター</source>
        <translation>Filter</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="183"/>
        <source>ファイル</source>
        <translation>File</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="187"/>
        <source>参照…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="199"/>
        <source>保存するファイル名</source>
        <translation>Save to file</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="203"/>
        <source>ファイルを分ける大きさ[MB]</source>
        <translation>Split files at [MB]</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="206"/>
        <source>残すファイル数</source>
        <translation>Files to keep</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="215"/>
        <source>チェックサムエラー</source>
        <translation>Checksum Errors</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="219"/>
        <source>スタート</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="222"/>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="253"/>
        <source>ネットワークカードをインストールしてください。</source>
        <translation>No network interface found. Please install a network card.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="286"/>
        <source>ファイルを分ける大きさは 1 から 1000000 までの整数[MB]で指定してください。</source>
        <translation>Enter the split size as a whole number of MB from 1 to 1000000.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="292"/>
        <source>残すファイル数は 1 から 100000 までの整数で指定してください。</source>
        <translation>Enter the number of files to keep as a whole number from 1 to 100000.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="297"/>
        <source>ファイルを分ける場合は、保存するファイル名を指定してください。</source>
        <translation>To split the capture into files, enter the file name to save to.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="311"/>
        <source>指定したファイルに保存することはできません。</source>
        <translation>Cannot save to the specified file.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="311"/>
        <source>ファイル保存 NG</source>
        <translation>Save Failed</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/capture_start_dialog.cpp" line="317"/>
        <source>Pelzwick NG</source>
        <translation>Pelzwick NG</translation>
    </message>
    <message>
        <source>%1 は既にあります。
上書きしますか? 今の内容は失われます。</source>
        <translation>%1 already exists.
Replace it? What it holds now will be lost.</translation>
    </message>
    <message>
        <source>ファイル保存</source>
        <translation>Save File</translation>
    </message>
</context>
<context>
    <name>pelzwick::CCheckSumDialog</name>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="242"/>
        <source>CheckSum</source>
        <translation>CheckSum</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="243"/>
        <source>No.</source>
        <translation>No.</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="243"/>
        <source>時刻</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="243"/>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="243"/>
        <source>ICMP</source>
        <translation>ICMP</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="243"/>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="243"/>
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="256"/>
        <source>次のNG</source>
        <translation>Next NG</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="259"/>
        <source>次のNGのパケットへ (F3)</source>
        <translation>Go to the next packet with an error (F3)</translation>
    </message>
    <message>
        <source>最後まで探したので、先頭のパケットから探しました。</source>
        <translation>Searched to the end; continued from the first packet.</translation>
    </message>
    <message>
        <source>NGのパケットはありません。</source>
        <translation>No packet is NG.</translation>
    </message>
</context>
<context>
    <name>pelzwick::CFileLoadDialog</name>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="30"/>
        <source>ファイルをロード</source>
        <translation>Load File</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="33"/>
        <source>ファイル</source>
        <translation>File</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="37"/>
        <source>参照…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="42"/>
        <source>ロードするファイル</source>
        <translation>File to load</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="47"/>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="51"/>
        <source>フィルター</source>
        <translation>Filter</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="56"/>
        <source>チェックサム</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="60"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="63"/>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="108"/>
        <source>ファイル名を入力してください。</source>
        <translation>Please enter a file name.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/file_load_dialog.cpp" line="108"/>
        <source>Pelzwick NG</source>
        <translation>Pelzwick NG</translation>
    </message>
</context>
<context>
    <name>pelzwick::CLineListView</name>
    <message>
        <location filename="../src/store/sample_series.cpp" line="137"/>
        <source>ピークレート</source>
        <translation>Peak rate</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="28"/>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="29"/>
        <source>Total Traffic</source>
        <translation>Total Traffic</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="30"/>
        <source>チェックサム エラー数</source>
        <translation>Checksum errors</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="31"/>
        <source>IPヘッダ</source>
        <translation>IP header</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="32"/>
        <source>ICMP</source>
        <translation>ICMP</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="32"/>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="33"/>
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="34"/>
        <source>RTP パケットロス</source>
        <translation>RTP packet loss</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="35"/>
        <source>パケットロス数</source>
        <translation>Lost packets</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="36"/>
        <source>重複パケット数</source>
        <translation>Duplicated packets</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="37"/>
        <source>パケット入替わり数</source>
        <translation>Reordered packets</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="38"/>
        <source>RTP ジッター [ms]</source>
        <translation>RTP jitter [ms]</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="39"/>
        <source>ジッター</source>
        <translation>Jitter</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/line_list_view.cpp" line="39"/>
        <source>最大間隔</source>
        <translation>Max. gap</translation>
    </message>
    <message>
        <source>ドロップした秒</source>
        <translation>Seconds with drops</translation>
    </message>
    <message>
        <source>無音の秒</source>
        <translation>Silent seconds</translation>
    </message>
</context>
<context>
    <name>pelzwick::CMainFrame</name>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="126"/>
        <source>Pelzwick</source>
        <translation>Pelzwick</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="168"/>
        <source>ファイルを開く</source>
        <translation>Open File</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="169"/>
        <source>開く</source>
        <translation>Open</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="170"/>
        <source>印刷(&amp;P)...</source>
        <translation>&amp;Print...</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="177"/>
        <source>アプリケーションの終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="178"/>
        <source>キャプチャーデータ</source>
        <translation>Capture Data</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="179"/>
        <source>チェックサム</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="180"/>
        <source>RTPチェック</source>
        <translation>RTP Check</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="181"/>
        <source>X軸設定</source>
        <translation>X Axis Settings</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="182"/>
        <source>Y軸設定</source>
        <translation>Y Axis Settings</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="183"/>
        <source>パケットメモリ設定...</source>
        <translation>Packet Memory...</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="184"/>
        <source>スタート</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="184"/>
        <source>キャプチャー開始</source>
        <translation>Start capture</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="185"/>
        <source>ストップ</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="186"/>
        <source>キャプチャー停止</source>
        <translation>Stop capture</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="188"/>
        <source>バージョン情報 Pelzwick(&amp;A)...</source>
        <translation>&amp;About Pelzwick...</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="189"/>
        <source>ヘルプ</source>
        <translation>Help</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="193"/>
        <location filename="../src/ui/shell/main_frame.cpp" line="306"/>
        <location filename="../src/ui/shell/main_frame.cpp" line="478"/>
        <source>Total Traffic</source>
        <translation>Total Traffic</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="194"/>
        <source>チェックサムエラー</source>
        <translation>Checksum Errors</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="195"/>
        <source>RTPパケットロス</source>
        <translation>RTP Packet Loss</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="196"/>
        <source>RTPジッター</source>
        <translation>RTP Jitter</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="197"/>
        <source>RTPストリーム一覧</source>
        <translation>RTP Streams</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="224"/>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="225"/>
        <source>表示(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="228"/>
        <source>キャプチャー(&amp;C)</source>
        <translation>&amp;Capture</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="229"/>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="255"/>
        <source>言語(&amp;L)</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="270"/>
        <source>表示の言語は次回の起動から切り替わります。</source>
        <translation>The display language changes at the next start.</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="466"/>
        <source>CheckSum</source>
        <translation>CheckSum</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="470"/>
        <source>RTP PacketLoss</source>
        <translation>RTP PacketLoss</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="474"/>
        <source>RTP Jitter</source>
        <translation>RTP Jitter</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="519"/>
        <source>HTML を表示するプログラムを起動できませんでした (%1 がありません)。</source>
        <translation>Could not start a program to show HTML (%1 is missing).</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="522"/>
        <source>ヘルプを開けませんでした。
%1: %2</source>
        <translation>Could not open the help.
%1: %2</translation>
    </message>
    <message>
        <source>%1 は終了状態 %2 で終わりました。</source>
        <translation>%1 ended with exit status %2.</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/main_frame.cpp" line="1"/>
        <source>ファイルセットを開く</source>
        <translation>Open File Set</translation>
    </message>
</context>
<context>
    <name>pelzwick::CPacketMemoryDialog</name>
    <message>
        <location filename="../src/ui/dialogs/packet_memory_dialog.cpp" line="21"/>
        <source>パケットメモリ設定</source>
        <translation>Packet Memory</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/packet_memory_dialog.cpp" line="24"/>
        <source>パケット一覧と RTP の解析に使うメモリの上限 (例: 512M, 2G)。
上限に達すると、解析の済んだ古いパケットから一覧に残さなくなります。
秒ごとのデータと RTP のカウントには影響しません。</source>
        <translation>The memory limit for the packet lists and the RTP analysis (e.g. 512M, 2G).
When it is reached, the oldest packets already analysed are dropped from the lists.
The per-second data and the RTP counts are not affected.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/packet_memory_dialog.cpp" line="49"/>
        <source>メモリの大きさを、バイト数か K, M, G を付けた数 (例: 512M) で入力してください。</source>
        <translation>Enter the memory size as a number of bytes or a number followed by K, M or G (e.g. 512M).</translation>
    </message>
</context>
<context>
    <name>pelzwick::CPelzwickView</name>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="206"/>
        <source>RTPストリーム一覧 (現在の実行)</source>
        <translation>RTP Streams (current run)</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="336"/>
        <source>ファイル名を入力してください。</source>
        <translation>Please enter a file name.</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="352"/>
        <source>RTPストリーム一覧</source>
        <translation>RTP Streams</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="399"/>
        <source>Pelzwick - %1 (途中まで)</source>
        <translation>Pelzwick - %1 (incomplete)</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="400"/>
        <source>Pelzwick - %1</source>
        <translation>Pelzwick - %1</translation>
    </message>
    <message>
        <source>%1 から %2 (%3 秒)</source>
        <translation>%1 to %2 (%3 s)</translation>
    </message>
    <message>
        <source>%1: 最大 %2  平均 %3</source>
        <translation>%1: max %2  mean %3</translation>
    </message>
    <message>
        <source>%1 から %2 まで (%3 秒)</source>
        <translation>%1 to %2 (%3 s)</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="1"/>
        <source>%1 は保存ファイルのリング (名前_NNNNN_YYYYmmddHHMMSS.pcap) のファイルではありません。</source>
        <translation>%1 is not a file of a ring of save files (name_NNNNN_YYYYmmddHHMMSS.pcap).</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="1"/>
        <source>Pelzwick - %1 ほか %2 ファイル (途中まで)</source>
        <translation>Pelzwick - %1 and %2 more files (incomplete)</translation>
    </message>
    <message>
        <location filename="../src/ui/shell/pelzwick_view.cpp" line="1"/>
        <source>Pelzwick - %1 ほか %2 ファイル</source>
        <translation>Pelzwick - %1 and %2 more files</translation>
    </message>
</context>
<context>
    <name>pelzwick::CRTPCheckDialog</name>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="308"/>
        <source>RTPチェック</source>
        <translation>RTP Check</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="308"/>
        <source>No.</source>
        <translation>No.</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="308"/>
        <source>時刻</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/packet_page_dialog.cpp" line="308"/>
        <source>シーケンス番号</source>
        <translation>Sequence number</translation>
    </message>
</context>
<context>
    <name>pelzwick::CRtpStreamListModel</name>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="19"/>
        <source>送信元</source>
        <translation>Source</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="20"/>
        <source>送信元ポート</source>
        <translation>Source port</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="21"/>
        <source>送信先</source>
        <translation>Destination</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="22"/>
        <source>送信先ポート</source>
        <translation>Destination port</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="23"/>
        <source>SSRC</source>
        <translation>SSRC</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="24"/>
        <source>PT</source>
        <translation>PT</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="25"/>
        <source>パケット数</source>
        <translation>Packets</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="26"/>
        <source>ロス</source>
        <translation>Lost</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="27"/>
        <source>重複</source>
        <translation>Duplicated</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="28"/>
        <source>入替</source>
        <translation>Reordered</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="29"/>
        <source>リスタート</source>
        <translation>Restarts</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="29"/>
        <source>最大間隔[ms]</source>
        <translation>Max. gap [ms]</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="30"/>
        <source>平均ジッター[ms]</source>
        <translation>Mean jitter [ms]</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="31"/>
        <source>最大ジッター[ms]</source>
        <translation>Max. jitter [ms]</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="32"/>
        <source>開始時刻</source>
        <translation>Start time</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="33"/>
        <source>終了時刻</source>
        <translation>End time</translation>
    </message>
</context>
<context>
    <name>pelzwick::CRtpStreamPickDialog</name>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="184"/>
        <source>このストリームを解析</source>
        <translation>Analyse this stream</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="186"/>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="189"/>
        <source>RTPストリームは見つかりませんでした。</source>
        <translation>No RTP streams were found.</translation>
    </message>
</context>
<context>
    <name>pelzwick::CRtpStreamsDialog</name>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="99"/>
        <source>RTPストリーム一覧</source>
        <translation>RTP Streams</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="102"/>
        <source>このストリームを解析</source>
        <translation>Analyse this stream</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/rtp_streams_dialog.cpp" line="147"/>
        <source>UDPフローが多すぎるため、後から現れたフローは調べていません。</source>
        <translation>There were too many UDP flows; flows that appeared later were not examined.</translation>
    </message>
    <message>
        <source>パケット一覧 (追跡中のストリーム)</source>
        <translation>Packets (followed stream)</translation>
    </message>
</context>
<context>
    <name>pelzwick::CStreamSelector</name>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="90"/>
        <source>ピークレートの区間</source>
        <translation>Peak rate slot</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="33"/>
        <source>チェックサムエラーのチェックを実施する</source>
        <translation>Check for checksum errors</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="35"/>
        <source>RTPパケットロスチェックを実施する</source>
        <translation>Check for RTP packet loss</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="39"/>
        <source>送信元IPアドレスとポート番号</source>
        <translation>Source IP address and port</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="41"/>
        <source>送信先IPアドレスとポート番号</source>
        <translation>Destination IP address and port</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="46"/>
        <source>一覧から選ぶ…</source>
        <translation>Choose from list…</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="54"/>
        <source>動的ペイロードタイプのクロックレート[Hz]</source>
        <translation>Clock rate of dynamic payload types [Hz]</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="75"/>
        <source>空欄: 最初に受信したSSRC</source>
        <translation>Empty: the first SSRC received</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="78"/>
        <source>SSRC (16進数)</source>
        <translation>SSRC (hex)</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="106"/>
        <source>送信元IPv4アドレス</source>
        <translation>Source IPv4 address</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="106"/>
        <source>送信先IPv4アドレス</source>
        <translation>Destination IPv4 address</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="108"/>
        <source>送信元IPv6アドレス</source>
        <translation>Source IPv6 address</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="108"/>
        <source>送信先IPv6アドレス</source>
        <translation>Destination IPv6 address</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="114"/>
        <source>送信元ポート番号</source>
        <translation>Source port</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/stream_selector.cpp" line="114"/>
        <source>送信先ポート番号</source>
        <translation>Destination port</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="145"/>
        <source>動的ペイロードタイプのクロックレートには1から100000000までの数値を入力してください。</source>
        <translation>Enter a clock rate for dynamic payload types from 1 to 100000000.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="150"/>
        <source>SSRCは16進数8桁以内で入力してください。</source>
        <translation>Enter the SSRC as at most 8 hexadecimal digits.</translation>
    </message>
</context>
<context>
    <name>pelzwick::CWaitDialog</name>
    <message>
        <location filename="../src/ui/dialogs/wait_dialog.cpp" line="19"/>
        <source>しばらくおまちください。</source>
        <translation>Please wait.</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/wait_dialog.cpp" line="29"/>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/wait_dialog.cpp" line="42"/>
        <location filename="../src/ui/dialogs/wait_dialog.cpp" line="73"/>
        <source>%1%ロードしました。</source>
        <translation>%1% loaded.</translation>
    </message>
</context>
<context>
    <name>pelzwick::CXAxisDialog</name>
    <message>
        <location filename="../src/ui/toolwindows/x_axis_dialog.cpp" line="68"/>
        <source>X軸描画設定</source>
        <translation>X Axis Settings</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/x_axis_dialog.cpp" line="71"/>
        <source>X軸描画開始時刻の設定</source>
        <translation>Time shown on the X axis</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/x_axis_dialog.cpp" line="79"/>
        <source>X軸右端の時刻⇒</source>
        <translation>Time at the right end ⇒</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/x_axis_dialog.cpp" line="95"/>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>pelzwick::CYAxisDialog</name>
    <message>
        <location filename="../src/ui/dialogs/y_axis_dialog.cpp" line="25"/>
        <source>Y軸設定</source>
        <translation>Y Axis Settings</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/y_axis_dialog.cpp" line="26"/>
        <source>Y軸 最大値・最小値の設定</source>
        <translation>Y axis maximum and minimum</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/y_axis_dialog.cpp" line="27"/>
        <source>自動計算</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/y_axis_dialog.cpp" line="38"/>
        <source>最小値[%1]</source>
        <translation>Minimum [%1]</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/y_axis_dialog.cpp" line="40"/>
        <source>最大値[%1]</source>
        <translation>Maximum [%1]</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/y_axis_dialog.cpp" line="43"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../src/ui/dialogs/y_axis_dialog.cpp" line="45"/>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>pelzwick::CaptureDataModel</name>
    <message>
        <location filename="../src/store/sample_series.cpp" line="138"/>
        <source>ピークレート[bps]</source>
        <translation>Peak rate [bps]</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="24"/>
        <source>時刻</source>
        <translation>Time</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="25"/>
        <source>ビットレート[bps]</source>
        <translation>Bit rate [bps]</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="26"/>
        <source>checksum エラー(IP)</source>
        <translation>Checksum errors (IP)</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="27"/>
        <source>checksum エラー(ICMP)</source>
        <translation>Checksum errors (ICMP)</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="28"/>
        <source>checksum エラー(UDP)</source>
        <translation>Checksum errors (UDP)</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="29"/>
        <source>checksum エラー(TCP)</source>
        <translation>Checksum errors (TCP)</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="30"/>
        <source>RTP パケットロス</source>
        <translation>RTP packet loss</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="31"/>
        <source>RTP パケット重複</source>
        <translation>RTP duplicated</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="32"/>
        <source>RTP パケット入替</source>
        <translation>RTP reordered</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="33"/>
        <source>ドロップ数</source>
        <translation>Dropped</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="34"/>
        <source>RTP ジッター[ms]</source>
        <translation>RTP jitter [ms]</translation>
    </message>
    <message>
        <location filename="../src/ui/toolwindows/capture_data_dialog.cpp" line="35"/>
        <source>RTP 最大間隔[ms]</source>
        <translation>RTP max. gap [ms]</translation>
    </message>
</context>
<context>
    <name>pelzwick::CoreTexts</name>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="88"/>
        <source>ファイルは途中で終わっています。読み込めた %1 フレームを表示します。</source>
        <translation>The file is cut short. Showing the %1 frames that could be read.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="102"/>
        <source>スレッドを必要なだけ起動できなかったため、%1 個のスレッドで読み込みました。</source>
        <translation>Not every thread could be started; the file was read on %1 threads.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="153"/>
        <source>SSRCを指定する場合は、送信元か送信先のアドレスとポート番号を入力してください。</source>
        <translation>To follow an SSRC, enter the source or destination address and port.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="157"/>
        <source>フィルターの書き方が間違っています。</source>
        <translation>The filter is not valid.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="163"/>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="168"/>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="173"/>
        <source>入力エラー</source>
        <translation>Input Error</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="161"/>
        <source>負の数を入力することはできません。</source>
        <translation>Negative numbers cannot be entered.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="171"/>
        <source>最大値 &gt; 最小値となるように入力してください。</source>
        <translation>Enter values so that maximum &gt; minimum.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="166"/>
        <source>1000000000000000 以下の数値を入力してください。</source>
        <translation>Enter a number not greater than 1000000000000000.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="34"/>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="97"/>
        <source>キャプチャーに失敗しました。</source>
        <translation>The capture failed.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="79"/>
        <source>メモリが足りなくなったため、%1 フレームで読み込みを止めました。</source>
        <translation>Out of memory: the load stopped after %1 frames.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="101"/>
        <source>the interface reports an error</source>
        <translation>the interface reports an error</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="108"/>
        <source>フィルターの書き方が間違っていますが、無視してキャプチャーします。</source>
        <translation>The filter is not valid; capturing without it.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="116"/>
        <source>フィルターの書き方が間違っているますが、無視してキャプチャーします。</source>
        <translation>The filter could not be applied; capturing without it.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="124"/>
        <source>指定したファイルに保存することはできません。</source>
        <translation>Cannot save to the specified file.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="127"/>
        <source>ファイル保存 NG</source>
        <translation>Save Failed</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="73"/>
        <source>フィルターの書き方が間違っていますが、無視してファイルをロードします。</source>
        <translation>The filter is not valid; loading the file without it.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="67"/>
        <source>ファイルのフォーマットが対応していません。</source>
        <translation>The file format is not supported.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="61"/>
        <source>ファイルを開けませんでした。</source>
        <translation>Could not open the file.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="130"/>
        <source>メモリが足りなくなったため、キャプチャーを止めました。それまでのデータは残っています。</source>
        <translation>Out of memory: the capture stopped. The data captured until then is kept.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="135"/>
        <source>送信元アドレスとポート番号に値を入力してください。</source>
        <translation>Enter the source address and port.</translation>
    </message>
    <message>
        <location filename="../src/ui/widgets/refusal_box.cpp" line="139"/>
        <source>送信先アドレスとポート番号に値を入力してください。</source>
        <translation>Enter the destination address and port.</translation>
    </message>
    <message>
        <source>送信元ポート番号には 1 から 65535 までの整数を入力してください。</source>
        <translation>Enter a source port from 1 to 65535.</translation>
    </message>
    <message>
        <source>送信先ポート番号には 1 から 65535 までの整数を入力してください。</source>
        <translation>Enter a destination port from 1 to 65535.</translation>
    </message>
</context>
<context>
    <name>pelzwick::GraphTexts</name>
    <message>
        <location filename="../src/graph/graph_renderer.h" line="45"/>
        <source>チェックサムエラーをチェックする場合は、[キャプチャー]-[スタート] or [ファイル]-[ファイルを開く]でチェックしてください。</source>
        <translation>To check for checksum errors, turn the check on in [Capture]-[Start] or [File]-[Open File].</translation>
    </message>
    <message>
        <location filename="../src/graph/graph_renderer.h" line="49"/>
        <source>選択したRTPストリームのパケットは見つかりませんでした。アドレス、ポート番号とSSRCを確認してください。</source>
        <translation>No packets of the selected RTP stream were found. Check the addresses, ports and SSRC.</translation>
    </message>
    <message>
        <location filename="../src/graph/graph_renderer.h" line="52"/>
        <source>RTPパケットロスをチェックする場合は、[キャプチャー]-[スタート] or [ファイル]-[ファイルを開く]でチェックしてください。</source>
        <translation>To check for RTP packet loss, turn the check on in [Capture]-[Start] or [File]-[Open File].</translation>
    </message>
    <message>
        <location filename="../src/graph/graph_renderer.h" line="57"/>
        <source>RTPジッターを表示する場合は、RTPパケットロスチェックを実施してください。</source>
        <translation>To show RTP jitter, turn on the RTP packet loss check.</translation>
    </message>
</context>
</TS>
