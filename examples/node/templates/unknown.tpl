Hello @FromName,

there is nobody called "@ToName" at @MyAddr. Your message was:

@MsgHeader

@MsgBody
Please write to @Sysop instead.

@Origin
