// The plug-in library: the frame's exports with the camera driver's hooks (camsource_core).
