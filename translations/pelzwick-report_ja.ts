<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>pelzwick-report</name>
    <message>
        <location filename="../tools/report/live_mode.cpp" line="89"/>
        <source>%1 s  %2 frames  %3 bit/s  %4 dropped by the kernel  %5 by the program (%6 in the last second)</source>
        <translation>%1 秒  %2 フレーム  %3 bit/s  カーネルでドロップ %4  プログラムでドロップ %5 (直近 1 秒で %6)</translation>
    </message>
    <message>
        <location filename="../tools/report/live_mode.cpp" line="232"/>
        <source>cannot list the interfaces: %1</source>
        <translation>インターフェースの一覧を取得できません: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/live_mode.cpp" line="251"/>
        <source>-i %1: there is no interface of that number in the -D list (1 to %2)</source>
        <translation>-i %1: -D の一覧にその番号のインターフェースはありません (1 から %2)</translation>
    </message>
    <message>
        <location filename="../tools/report/live_mode.cpp" line="282"/>
        <source>metrics on %1</source>
        <translation>メトリクスを %1 で公開しています</translation>
    </message>
    <message>
        <location filename="../tools/report/live_mode.cpp" line="297"/>
        <source>--packet-memory holds less than a second of packets: pelzwick_rtp_packets_total misses the stream&apos;s packets among %1 dropped ones</source>
        <translation>--packet-memory が 1 秒分のパケットより小さいため、ドロップした %1 パケットに含まれるストリームのパケットを pelzwick_rtp_packets_total は数えていません</translation>
    </message>
    <message>
        <location filename="../tools/report/live_mode.cpp" line="361"/>
        <source>capturing on %1</source>
        <translation>%1 でキャプチャーしています</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="75"/>
        <source>cannot capture: %1</source>
        <translation>キャプチャーに失敗しました: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="93"/>
        <source>--save %1; the capture stopped there</source>
        <translation>--save %1 (キャプチャーはそこで止まりました)</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="78"/>
        <source>cannot capture: %1; the capture stopped</source>
        <translation>キャプチャーに失敗しました: %1 (キャプチャーを止めました)</translation>
    </message>
    <message>
        <location filename="../tools/report/live_mode.cpp" line="418"/>
        <source>capture: %1 frames, %2 dropped by the kernel, %3 dropped by the program</source>
        <translation>キャプチャー: %1 フレーム、カーネルでドロップ %2、プログラムでドロップ %3</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="108"/>
        <source>Run &apos;pelzwick-report --help&apos; for the options.</source>
        <translation>オプションの一覧は &apos;pelzwick-report --help&apos; で表示できます。</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="123"/>
        <source>The following argument was not expected: %1</source>
        <translation>使えない引数があります: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="125"/>
        <source>The following arguments were not expected: %1</source>
        <translation>使えない引数があります: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="126"/>
        <source>%1 is required</source>
        <translation>%1 を指定してください</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="127"/>
        <source>%1 requires %2</source>
        <translation>%1 には %2 が必要です</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="128"/>
        <source>%1 excludes %2</source>
        <translation>%1 と %2 は同時に指定できません</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="129"/>
        <source>%1: %2 required %3 missing</source>
        <translation>%1: 値 (%3) を %2 個指定してください</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="130"/>
        <source>%1: %2 not in {%3}</source>
        <translation>%1: %2 は使えません ({%3} のどれかを指定してください)</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="132"/>
        <source>%1: Value %2 not in range %3 to %4</source>
        <translation>%1: %3 から %4 の値を指定してください (%2 は使えません)</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="568"/>
        <source>%1 needs --png or --svg</source>
        <translation>%1 には --png か --svg が必要です</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="661"/>
        <source>standard output carries the RTP loss report; write the tables, the summary and the save file to files</source>
        <translation>標準出力には RTP ロスレポートが出ます。表、サマリーと保存ファイルはファイルに書いてください</translation>
    </message>
    <message>
        <source>standard output carries the RTP loss report; write the tables and the save file to files</source>
        <translation type="vanished">標準出力には RTP ロスレポートが出ます。表と保存ファイルはファイルに書いてください</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="101"/>
        <location filename="../tools/report/messages.cpp" line="103"/>
        <location filename="../tools/report/messages.cpp" line="113"/>
        <location filename="../tools/report/messages.cpp" line="115"/>
        <location filename="../tools/report/messages.cpp" line="117"/>
        <source>%1: refused</source>
        <translation>%1: 受け付けられません</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="119"/>
        <source>--rtp-ssrc needs --rtp-src or --rtp-dst</source>
        <translation>--rtp-ssrc には --rtp-src か --rtp-dst が必要です</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="269"/>
        <source>from %1</source>
        <translation>送信元 %1</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="270"/>
        <source>to %1</source>
        <translation>宛先 %1</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="290"/>
        <source>standard output: %1</source>
        <translation>標準出力: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="375"/>
        <source>more than %1 UDP flows looked like RTP; flows that appeared after them were not examined</source>
        <translation>RTP らしい UDP フローが %1 を超えたため、それより後に現れたフローは調べていません</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="594"/>
        <source>the filter is given twice: with --filter and after the options</source>
        <translation>フィルターが 2 回指定されています (--filter とオプションの後ろ)</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="582"/>
        <source>--file-set %1: not a file of a ring of save files (name_NNNNN_YYYYmmddHHMMSS.pcap)</source>
        <translation>--file-set %1: 保存ファイルのリングのファイル (name_NNNNN_YYYYmmddHHMMSS.pcap) ではありません</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="629"/>
        <source>--list-rtp-streams reads one CAPTURE file</source>
        <translation>--list-rtp-streams が読めるキャプチャーファイル (CAPTURE) は 1 つです</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="624"/>
        <source>--list-rtp-streams reads a CAPTURE file</source>
        <translation>--list-rtp-streams にはキャプチャーファイル (CAPTURE) を指定してください</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="639"/>
        <source>a CAPTURE file or --interface is required</source>
        <translation>キャプチャーファイル (CAPTURE) か --interface を指定してください</translation>
    </message>
    <message>
        <source>standard output carries the RTP loss report; write the tables to files</source>
        <translation type="vanished">標準出力には RTP ロスのレポートを出力するので、表はファイルに書き出してください</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="681"/>
        <source>--packet-memory &apos;%1&apos;: a size in bytes, optionally with K, M or G (512M, 2G)</source>
        <translation>--packet-memory &apos;%1&apos;: バイト数を指定してください。K、M、G を付けられます (512M、2G)</translation>
    </message>
    <message>
        <location filename="../tools/report/main.cpp" line="736"/>
        <source>out of memory</source>
        <translation>メモリが足りません</translation>
    </message>
    <message>
        <location filename="../tools/report/metrics.cpp" line="205"/>
        <source>&apos;%1&apos;: IPv6 addresses cannot be served, give an IPv4 address (0.0.0.0 for all)</source>
        <translation>&apos;%1&apos;: IPv6 アドレスでは公開できません。IPv4 アドレスを指定してください (すべてのアドレスなら 0.0.0.0)</translation>
    </message>
    <message>
        <location filename="../tools/report/metrics.cpp" line="220"/>
        <source>&apos;%1&apos; is not a numeric IPv4 address (expected PORT or IPV4:PORT)</source>
        <translation>&apos;%1&apos; は数値の IPv4 アドレスではありません (PORT か IPV4:PORT の形で指定してください)</translation>
    </message>
    <message>
        <location filename="../tools/report/metrics.cpp" line="227"/>
        <source>the port must be a whole number from 0 to 65535 (0: any free port), not &apos;%1&apos;</source>
        <translation>ポートは 0 から 65535 の整数で指定してください (0 は空いている任意のポート)。&apos;%1&apos; は使えません</translation>
    </message>
    <message>
        <location filename="../tools/report/metrics.cpp" line="453"/>
        <source>%1: cannot serve the metrics there (the address is in use or not one of this machine&apos;s)</source>
        <translation>%1: ここではメトリクスを公開できません (アドレスが使用中か、このマシンのアドレスではありません)</translation>
    </message>
    <message>
        <location filename="../tools/report/option_checks.cpp" line="57"/>
        <source>expected a whole number from %1 to %2, not %3</source>
        <translation>%1 から %2 の整数を指定してください (%3 は使えません)</translation>
    </message>
    <message>
        <location filename="../tools/report/option_checks.cpp" line="60"/>
        <source>expected a whole number from %1 to %2, not %3 (out of range)</source>
        <translation>%1 から %2 の整数を指定してください (%3 は範囲外です)</translation>
    </message>
    <message>
        <location filename="../tools/report/option_checks.cpp" line="70"/>
        <source>expected a number of seconds greater than 0 and at most %1, not %2</source>
        <translation>0 より大きく %1 以下の秒数を指定してください (%2 は使えません)</translation>
    </message>
    <message>
        <location filename="../tools/report/option_checks.cpp" line="88"/>
        <source>expected WIDTHxHEIGHT, each a whole number from 1 to %1, not %2</source>
        <translation>幅x高さ (WIDTHxHEIGHT) を、それぞれ 1 から %1 の整数で指定してください (%2 は使えません)</translation>
    </message>
    <message>
        <location filename="../tools/report/option_checks.cpp" line="105"/>
        <source>expected MIN:MAX, decimal numbers with 0 &lt;= MIN &lt; MAX &lt;= %1, not %2</source>
        <translation>MIN:MAX を 0 &lt;= MIN &lt; MAX &lt;= %1 の数 (小数も可) で指定してください (%2 は使えません)</translation>
    </message>
    <message>
        <location filename="../tools/report/option_checks.cpp" line="146"/>
        <source>expected ADDR:PORT with a numeric IPv4 address (10.0.0.2:5004) or IPv6 address in brackets ([2001:db8::2]:5004) and a port from 1 to 65535, not %1</source>
        <translation>ADDR:PORT の形で、数値の IPv4 アドレス (10.0.0.2:5004) か角かっこで囲んだ IPv6 アドレス ([2001:db8::2]:5004) と、1 から 65535 のポートを指定してください (%1 は使えません)</translation>
    </message>
    <message>
        <location filename="../tools/report/option_checks.cpp" line="162"/>
        <source>expected an SSRC of 1 to 8 hexadecimal digits (0x1a2b3c4d), not %1</source>
        <translation>SSRC は 1 から 8 桁の 16 進数で指定してください (0x1a2b3c4d)。%1 は使えません</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="206"/>
        <source>cannot write its directory: %1</source>
        <translation>ディレクトリに書き込めません: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="213"/>
        <source>cannot create a file in its directory: %1</source>
        <translation>ディレクトリにファイルを作成できません: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="232"/>
        <source>is a directory</source>
        <translation>ディレクトリです</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="275"/>
        <source>is a link to a missing file</source>
        <translation>存在しないファイルへのリンクです</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="281"/>
        <source>no such directory</source>
        <translation>ディレクトリがありません</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="339"/>
        <source>standard output is already taken by %1</source>
        <translation>標準出力はすでに %1 が使っています</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="95"/>
        <source>belongs to another user in a directory everyone may write; it is neither followed nor replaced</source>
        <translation>誰でも書き込めるディレクトリーにある他のユーザーのものです。たどらず、置き換えません</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="401"/>
        <source>is another file than at the start check; it is not written</source>
        <translation>開始前の確認のときとは別のファイルです。書き込みません</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="355"/>
        <source>is the input capture; it is not overwritten</source>
        <translation>入力のキャプチャーファイルです。上書きしません</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="361"/>
        <source>is also named by %1 %2</source>
        <translation>%1 %2 と同じファイルです</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="379"/>
        <source>standard output</source>
        <translation>標準出力</translation>
    </message>
    <message>
        <location filename="../tools/report/output_file.cpp" line="493"/>
        <source>%1: not open</source>
        <translation>%1: 開かれていません</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="210"/>
        <source>--packets: the first %1 packets of the run were dropped to stay within --packet-memory; the table lists packets %2 to %3</source>
        <translation>--packets: --packet-memory に収めるため、先頭の %1 パケットは保持していません。表にはパケット %2 から %3 を出力します</translation>
    </message>
    <message>
        <source>%1: the image could not be drawn</source>
        <translation type="vanished">%1: 画像を描画できませんでした</translation>
    </message>
    <message>
        <source>%1: the image could not be encoded as PNG</source>
        <translation type="vanished">%1: 画像を PNG に変換できませんでした</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="287"/>
        <source>%1: the image could not be drawn (%2)</source>
        <translation>%1: 画像を描けませんでした (%2)</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="321"/>
        <source>%1 frames, %2 seconds, %3 bits; checksum errors: IP %4, ICMP %5, UDP %6, TCP %7; RTP: lost %8, duplicated %9, reordered %10, restarts %11</source>
        <translation>%1 フレーム、%2 秒、%3 ビット。チェックサムエラー: IP %4、ICMP %5、UDP %6、TCP %7。RTP: ロス %8、重複 %9、入替 %10、リスタート %11</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="333"/>
        <source>none</source>
        <comment>no SSRC followed</comment>
        <translation>なし</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="335"/>
        <source>; SSRC %1 followed, %2 packets of other SSRCs</source>
        <translation>。追跡した SSRC: %1、ほかの SSRC のパケット: %2</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="349"/>
        <source>link type %1 is not decoded: its frames count in the bit rate only</source>
        <translation>リンクタイプ %1 はデコードしていません。そのフレームはビットレートにだけ数えています</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="358"/>
        <source>no packet of the selected RTP stream %1 with SSRC %2 was found</source>
        <translation>選択した RTP ストリーム (%1、SSRC %2) のパケットが見つかりませんでした</translation>
    </message>
    <message>
        <location filename="../tools/report/outputs.cpp" line="361"/>
        <source>no packet of the selected RTP stream %1 was found</source>
        <translation>選択した RTP ストリーム (%1) のパケットが見つかりませんでした</translation>
    </message>
    <message>
        <location filename="../tools/report/report_text.cpp" line="110"/>
        <source>--filter &apos;%1&apos;: libpcap refuses it for the link type of %2; nothing written</source>
        <translation>--filter &apos;%1&apos;: %2 のリンクタイプでは libpcap がこのフィルターを受け付けません。何も書き出していません</translation>
    </message>
    <message>
        <location filename="../tools/report/console_sinks.cpp" line="71"/>
        <source>%1% loaded</source>
        <translation>%1%ロードしました。</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="38"/>
        <source>%1: cannot open the capture file: %2</source>
        <translation>%1: ファイルを開けませんでした: %2</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="42"/>
        <source>%1: not a capture file of a supported format</source>
        <translation>%1: ファイルのフォーマットが対応していません</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="45"/>
        <source>%1: not a capture file of a supported format: %2</source>
        <translation>%1: ファイルのフォーマットが対応していません: %2</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="50"/>
        <source>the filter cannot be applied to this file</source>
        <translation>このファイルにはフィルターを適用できません</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="53"/>
        <source>the filter cannot be applied to this file: %1</source>
        <translation>このファイルにはフィルターを適用できません: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="57"/>
        <source>%1: out of memory: the load stopped after %2 frames; the outputs hold what was loaded</source>
        <translation>%1: メモリが足りなくなったため、%2 フレームで読み込みを止めました。出力には読み込めた分を書き出します</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="63"/>
        <source>%1: the capture is cut short after %2 frames: %3</source>
        <translation>%1: ファイルは途中で終わっています (読み込めたのは %2 フレーム): %3</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="67"/>
        <source>%1: not every reading thread could be started (%2); the file is read on %3 threads</source>
        <translation>%1: 読み込みのスレッドをすべては起動できませんでした (%2)。%3 個のスレッドで読み込みます</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="74"/>
        <source>cannot capture</source>
        <translation>キャプチャーに失敗しました</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="81"/>
        <source>the interface reports an error</source>
        <translation>インターフェースがエラーを報告しています</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="86"/>
        <source>the filter cannot be applied to this interface: %1</source>
        <translation>このインターフェースにはフィルターを適用できません: %1</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="90"/>
        <source>--save %1</source>
        <translation>--save %1</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="96"/>
        <source>out of memory: the capture stopped; the outputs hold what was stored</source>
        <translation>メモリが足りなくなったため、キャプチャーを止めました。出力にはそれまでのデータを書き出します</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="125"/>
        <source>--y-range: negative numbers are refused</source>
        <translation>--y-range: 負の数は指定できません</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="128"/>
        <source>--y-range: at most 1000000000000000</source>
        <translation>--y-range: 1000000000000000 以下の数値を指定してください</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="131"/>
        <source>--y-range: MIN must be below MAX</source>
        <translation>--y-range: MIN は MAX より小さくしてください</translation>
    </message>
    <message>
        <location filename="../tools/report/messages.cpp" line="105"/>
        <location filename="../tools/report/messages.cpp" line="108"/>
        <source>%1: the port must be a number from 1 to 65535: %2</source>
        <translation>%1: ポート番号は 1 から 65535 までの整数で指定してください: %2</translation>
    </message>
</context>
</TS>
