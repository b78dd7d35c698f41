Hello @FromName,

there is nobody called "@ToName" at @MyAddr, so your message was not
delivered. This answer is written once; answers to it are not answered.

Your message was:

@MsgHeader

@MsgBody

Please write to @Sysop instead.

@Tearline
@Origin
