@Date  @FromName (@FromAddr) -> @ToName (@ToAddr) via @MsgRoutedVia, @MsgSize bytes: @Subject
